/*
 * Builds the manifest JSON and formats its publication time. make_manifest walks the table from
 * release_targets, picks the artefact for each shell, checks its name and adds an entry under that
 * shell's key. One unusable name ends the call with an error, so no partial manifest is returned.
 */
#include "release_manifest.hpp"

#include <ctime>

#include "release_targets.hpp"
#include "text_encoding.hpp"

namespace velmora::release {
namespace {

// The characters a path segment carries as they are (RFC 3986 unreserved,
// and '+', which the build metadata of a version brings into a file name).
bool plain_name(const std::string& name) {
    // Both dot names would pass the character test below, but in an address they mean a folder.
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_' || c == '~' || c == '+';
        if (!ok) return false;
    }
    return true;
}

} // namespace

Result<nlohmann::ordered_json> make_manifest(const ManifestInput& input) {
    nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
    for (const auto& target : release_targets()) {
        // Keys may share an artefact, as the "nsis" and plain Windows ones do. The last branch
        // takes whatever is left: a new Artefact value would get the Debian package unless it is
        // added here.
        const PublishedFile& file = target.artefact == Artefact::windows_package     ? input.windows_package
                                    : target.artefact == Artefact::windows_installer ? input.windows_installer
                                                                                     : input.debian_package;
        if (!plain_name(file.name))
            return fail("the artefact name \"" + file.name + "\" holds characters an address would have to escape");
        platforms[target.key()] = {{"url", input.base_url + "/" + file.name}, {"signature", base64(file.signature)}};
    }
    return nlohmann::ordered_json{{"version", input.version},
                                  {"notes", input.notes},
                                  {"pub_date", input.pub_date},
                                  {"platforms", std::move(platforms)}};
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
    // No std::format for time points in this compiler's library.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    // A four-digit year gives 20 characters, which fit the 32 with the closing null.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace velmora::release
