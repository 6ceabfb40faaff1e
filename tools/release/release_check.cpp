/*
 * Refuses a release folder unless the shells' own update code would accept it. check_release first
 * tests the manifest as a whole, then plays one shell per release target: it asks for an update,
 * downloads the offered package and compares the result with the expected facts. A
 * FolderHttpClient shared by the targets answers those requests from the folder. The first failure
 * ends the run and travels up as a Status, with the target's key put in front when a target was
 * being checked.
 */
#include "release_check.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "folder_http_client.hpp"
#include "platform/linux/bulk_memory.hpp"
#include "release_targets.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/package_download.hpp"
#include "updater/update_client.hpp"

namespace velmora::release {
namespace {

using updater::PackageKind;

// The phrases carry their article because check_target puts them into "X is A, not B".
const char* kind_name(PackageKind kind) {
    switch (kind) {
    case PackageKind::zip: return "a ZIP archive";
    case PackageKind::nsis: return "a Windows executable";
    case PackageKind::msi: return "a Windows Installer package";
    case PackageKind::deb: return "a Debian package";
    }
    // Reached only by a value outside the cases above. With no default label, a compiler that
    // checks switches can point out a new kind.
    return "an unknown kind of file";
}

// A file that cannot be opened gives an empty string, not an error, so callers must tell a missing
// file apart themselves where it matters.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string joined(const std::set<std::string>& keys) {
    std::string out;
    for (const auto& key : keys) out += (out.empty() ? "" : ", ") + key;
    return out;
}

// The manifest as the shells read it, and only keys they ask for.
Status check_manifest(const std::filesystem::path& folder, const UrlParser& parser) {
    const auto path = folder / kManifestName;
    if (!std::filesystem::is_regular_file(path)) return fail(std::string(kManifestName) + " is missing");
    nlohmann::json manifest;
    try {
        manifest = nlohmann::json::parse(read_bytes(path));
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string(kManifestName) + " is not JSON: " + e.what());
    }
    auto read = updater::read_manifest(manifest, parser);
    if (!read) return fail("every shell would refuse " + std::string(kManifestName) + ": " + read.error().message);
    // The loop below dereferences platforms, so its absence has to end the check here.
    if (!read->platforms) return fail(std::string(kManifestName) + " has no \"platforms\": it is not in the per-target form");

    // The union of the keys of all targets; the set drops duplicates and gives the message a
    // sorted list. Only surplus keys are refused here, while a target without its own entry is
    // caught in check_target.
    std::set<std::string> asked;
    for (const auto& target : release_targets())
        for (const auto& key : target.mark.target_keys()) asked.insert(key);
    for (const auto& [key, entry] : *read->platforms)
        if (!asked.contains(key))
            return fail(std::string(kManifestName) + " lists the key `" + key +
                        "`, which no shell asks for (they ask for " + joined(asked) + ")");
    return {};
}

// The published .minisig beside the artefact is the signature of the manifest.
Status check_signature_file(const std::filesystem::path& folder, const updater::UpdateOffer& offer,
                            const std::string& base_url) {
    // Relies on check_target having matched base_url plus "/" first. With a base of 20 characters
    // the slash is at index 20 and the name starts at 21.
    const std::string name = offer.download_url.substr(base_url.size() + 1);
    auto text = updater::decode_base64(offer.signature, "the signature in " + std::string(kManifestName));
    if (!text) return std::unexpected(text.error());
    auto signature = updater::read_signature(*text);
    if (!signature) return std::unexpected(signature.error());
    if (!signature->prehashed) return fail("the signature of " + name + " is not prehashed (minisign -H)");
    const auto file = folder / (name + ".minisig");
    // Compared byte for byte, so even a different line ending fails. A missing .minisig reads as
    // empty and ends in the same message.
    if (read_bytes(file) != *text)
        return fail(file.filename().string() + " is not the signature " + std::string(kManifestName) + " gives for " +
                    name);
    return {};
}

Status check_target(const std::filesystem::path& folder, const ReleaseTarget& target, const ReleaseFacts& facts,
                    const FolderHttpClient& http, const UrlParser& parser) {
    // The shells do not insist on a signed version; the release does, so
    // that its signatures cannot be replayed for another version.
    updater::Settings settings = facts.settings;
    settings.require_signed_version = true;
    auto client = updater::UpdateClient::create(settings, facts.running_version, facts.product_name,
                                                facts.product_name + "/" + facts.running_version, {}, target.mark);
    if (!client) return std::unexpected(client.error());

    auto offer = client->check(http, parser);
    if (!offer) return std::unexpected(offer.error());
    // The result holds an optional: the test above catches a check that failed, this one a check
    // that worked but found no update.
    if (!*offer)
        return fail("a shell of version " + facts.running_version + " would not be offered " +
                    std::string(kManifestName) + "'s version as an update");
    // Compared as text, so 1.2.0 and 1.2.0+1 count as different.
    if ((*offer)->version != facts.version)
        return fail(std::string(kManifestName) + " offers version " + (*offer)->version + ", not the release's " +
                    facts.version);
    // An offer found through a fallback key would still install, but the release wants an entry of
    // its own for each target.
    if ((*offer)->target != target.key())
        return fail(std::string(kManifestName) + " has no entry `" + target.key() + "` (the shell would fall back to `" +
                    (*offer)->target + "`" +
                    (target.without_own_entry.empty() ? "" : ", and " + std::string(target.without_own_entry)) +
                    ")");
    // The slash is part of the prefix, so a base ending in "dl" does not admit "dl-old".
    // check_signature_file cuts the file name out on the strength of this test.
    if (!(*offer)->download_url.starts_with(facts.base_url + "/"))
        return fail("the address " + (*offer)->download_url + " is not under BASE_URL (" + facts.base_url + ")");

    linux_platform::MappedBulkMemory memory;
    auto package = updater::download_package(*client, **offer, http, memory);
    if (!package) return std::unexpected(package.error());
    // The kind comes from the content, not the file name, so a Debian package listed under a
    // Windows key is refused.
    auto kind = updater::package_kind(package->bytes());
    if (!kind) return std::unexpected(kind.error());
    if (*kind != target.kind)
        return fail((*offer)->download_url + " is " + kind_name(*kind) + ", not " + kind_name(target.kind) +
                    " as this shell installs");
    return check_signature_file(folder, **offer, facts.base_url);
}

} // namespace

Status check_release(const std::filesystem::path& folder, const ReleaseFacts& facts, const UrlParser& parser) {
    if (auto ok = check_manifest(folder, parser); !ok) return ok;
    const FolderHttpClient http(folder, facts.base_url);
    for (const auto& target : release_targets()) {
        if (auto ok = check_target(folder, target, facts, http, parser); !ok)
            return fail("the shell that asks for `" + target.key() + "` would refuse this release: " +
                        ok.error().message);
    }
    return {};
}

} // namespace velmora::release
