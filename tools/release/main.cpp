// Build-time program of `make release` (scripts/release.sh): the steps of a
// release that read or write what the shell's updater consumes, done with
// the shell's own code (semantic versions, settings, minisign, the manifest
// reader, the update check and download).
//
//   configure --app-config F --version V --public-key P --base-url U
//             [--notes N] --release-dir R --out D
//       checks everything the release is asked for before anything is built,
//       and writes D, the configuration the release is built from
//   manifest  --config D --base-url U [--notes N] --windows-msi P --windows W
//             --linux L --out M
//       writes latest.json for the three signed artefacts (each with its
//       .minisig beside it)
//   publish   --app-config F --config D --base-url U --stage S --release-dir R
//       runs the self-check on S and only then copies the release into R
//
// Every refusal is one line on standard error and exit code 1; 2 for a
// wrong command line.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "folder_http_client.hpp"
#include "platform/linux/url_parser.hpp"
#include "release_check.hpp"
#include "release_config.hpp"
#include "release_folder.hpp"
#include "release_manifest.hpp"
#include "updater/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::release;
using nlohmann::ordered_json;

constexpr const char* kTool = "release";

struct Usage {
    std::string message;
};

class Options {
public:
    Options(int argc, char** argv, int first) {
        for (int i = first; i < argc; i += 2) {
            std::string name = argv[i];
            if (!name.starts_with("--") || i + 1 >= argc) throw Usage{"expected --name value pairs, at " + name};
            values_[name.substr(2)] = argv[i + 1];
        }
    }
    std::string need(const std::string& name) const {
        auto it = values_.find(name);
        if (it == values_.end()) throw Usage{"--" + name + " is missing"};
        return it->second;
    }
    // An empty value counts as not given (make passes NOTES= when unset).
    std::optional<std::string> maybe(const std::string& name) const {
        auto it = values_.find(name);
        if (it == values_.end() || it->second.empty()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, std::string> values_;
};

Result<std::string> read_text(const fs::path& path, const std::string& what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read " + what + " " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Result<ordered_json> read_json(const fs::path& path, const std::string& what) {
    auto text = read_text(path, what);
    if (!text) return std::unexpected(text.error());
    try {
        return ordered_json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        return fail(what + " " + path.string() + " is not JSON: " + e.what());
    }
}

Status configure(const Options& o) {
    const linux_platform::GUriParser parser;
    auto base_url = check_base_url(o.need("base-url"), parser);
    if (!base_url) return std::unexpected(base_url.error());
    auto notes = read_notes(o.maybe("notes"));
    if (!notes) return std::unexpected(notes.error());
    if (auto ok = check_release_dir(o.need("release-dir")); !ok) return ok;
    auto app_config = read_json(o.need("app-config"), "the configuration");
    if (!app_config) return std::unexpected(app_config.error());
    const fs::path public_key = o.need("public-key");
    auto key_text = read_text(public_key, "the public key");
    if (!key_text)
        return fail(key_text.error().message + " (make release-key writes it beside the secret key)");
    auto derived = derive_config(*app_config, o.need("version"), *key_text);
    if (!derived) return std::unexpected(derived.error());
    return write_file(o.need("out"), derived->dump(2) + "\n");
}

Status manifest(const Options& o) {
    auto config = read_json(o.need("config"), "the release's configuration");
    if (!config) return std::unexpected(config.error());
    const linux_platform::GUriParser parser;
    auto base_url = check_base_url(o.need("base-url"), parser);
    if (!base_url) return std::unexpected(base_url.error());
    auto notes = read_notes(o.maybe("notes"));
    if (!notes) return std::unexpected(notes.error());

    auto published = [&](const std::string& option) -> Result<PublishedFile> {
        const fs::path file = o.need(option);
        fs::path signature = file;
        signature += ".minisig";
        auto text = read_text(signature, "the signature");
        if (!text) return std::unexpected(text.error());
        return PublishedFile{file.filename().string(), *text};
    };
    auto package = published("windows-msi");
    if (!package) return std::unexpected(package.error());
    auto windows = published("windows");
    if (!windows) return std::unexpected(windows.error());
    auto debian = published("linux");
    if (!debian) return std::unexpected(debian.error());

    ManifestInput input{(*config)["version"].get<std::string>(), *notes, rfc3339_utc(std::chrono::system_clock::now()),
                        *base_url, *package, *windows, *debian};
    auto made = make_manifest(input);
    if (!made) return std::unexpected(made.error());
    return write_file(o.need("out"), made->dump(2) + "\n");
}

Status publish(const Options& o) {
    const fs::path stage = o.need("stage");
    const fs::path release_dir = o.need("release-dir");
    auto app_config = read_json(o.need("app-config"), "the configuration");
    if (!app_config) return std::unexpected(app_config.error());
    auto config = read_json(o.need("config"), "the release's configuration");
    if (!config) return std::unexpected(config.error());
    const linux_platform::GUriParser parser;
    auto base_url = check_base_url(o.need("base-url"), parser);
    if (!base_url) return std::unexpected(base_url.error());
    auto settings = updater::read_settings_text((*config)["updater"].dump());
    if (!settings) return std::unexpected(settings.error());

    ReleaseFacts facts{*settings, (*config)["version"].get<std::string>(),
                       (*app_config)["version"].get<std::string>(), (*config)["productName"].get<std::string>(),
                       *base_url};
    if (auto ok = check_release(stage, facts, parser); !ok)
        return fail("not published: " + ok.error().message);

    // What the checked manifest points at, each file once, then the manifest.
    auto manifest = read_json(stage / kManifestName, "the manifest");
    if (!manifest) return std::unexpected(manifest.error());
    std::vector<std::string> names;
    for (const auto& [key, entry] : (*manifest)["platforms"].items()) {
        const std::string name = entry["url"].get<std::string>().substr(base_url->size() + 1);
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
            names.push_back(name + ".minisig");
        }
    }
    // The administrative templates the stage carries (policy/...), beside.
    std::error_code error;
    if (fs::is_directory(stage / "policy", error))
        for (const auto& entry : fs::recursive_directory_iterator(stage / "policy", error))
            if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), stage).generic_string());
    names.push_back(kManifestName);
    return publish_files(stage, names, release_dir);
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        const Options options(argc, argv, 2);
        Status done;
        if (command == "configure")
            done = configure(options);
        else if (command == "manifest")
            done = manifest(options);
        else if (command == "publish")
            done = publish(options);
        else
            throw Usage{"unknown command \"" + command + "\" (configure, manifest or publish)"};
        if (!done) {
            std::cerr << kTool << ": " << done.error().message << "\n";
            return 1;
        }
        return 0;
    } catch (const Usage& usage) {
        std::cerr << kTool << ": " << usage.message << "\n";
        return 2;
    } catch (const nlohmann::json::exception& e) {
        std::cerr << kTool << ": unexpected configuration content: " << e.what() << "\n";
        return 1;
    }
}
