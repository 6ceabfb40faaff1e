// One update cycle's client: the settings, the running version and this
// build's mark, and the check that asks the endpoints whether there is a
// newer version. Built anew for every cycle; keeps nothing between checks.
// Blocking; the update thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/http_client.hpp"
#include "platform/url_parser.hpp"
#include "updater/build_mark.hpp"
#include "updater/semver.hpp"
#include "updater/settings.hpp"

namespace velmora::updater {

// A manifest's answer that holds more than this is refused: a manifest is a
// few hundred bytes, and the whole answer is held in memory.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
// ... and one nested deeper than this.
inline constexpr int kMaxManifestDepth = 64;

struct UpdateOffer {
    std::string version;          // canonical text, no leading 'v'
    std::string current_version;  // the running version, canonical text
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string target;  // the target key that matched (or the first one)
    std::string download_url;
    std::string signature;
    nlohmann::json manifest;  // as received
};

class UpdateClient {
public:
    // Fails with "Updater does not have any endpoints set." for a settings
    // without endpoints, and for a running version that is not a semantic
    // version. `product_token` is the User-Agent ("name/version");
    // `arguments` the shell's start arguments without the program.
    static Result<UpdateClient> create(Settings settings, std::string_view running_version,
                                       std::string product_name, std::string product_token,
                                       std::vector<std::string> arguments, BuildMark mark);

    // Asks the endpoints one after another. Nothing: no update for this
    // installation. Every fault of an answer (transport, status, body, JSON,
    // manifest) is an error value; nothing throws.
    Result<std::optional<UpdateOffer>> check(const HttpClient& http, const UrlParser& parser) const;

    // What a request to the update server carries: the client's headers,
    // with "Accept: <accept>" first when they have no Accept of their own,
    // and the TLS settings.
    HttpRequest request(std::string url, std::string_view accept) const;

    const Settings& settings() const { return settings_; }
    const std::string& product_name() const { return product_name_; }
    const std::vector<std::string>& arguments() const { return arguments_; }
    const std::vector<HttpHeader>& headers() const { return headers_; }

private:
    UpdateClient() = default;

    Settings settings_;
    SemVer running_;
    std::string product_name_;
    std::vector<std::string> arguments_;
    std::vector<HttpHeader> headers_;  // added headers and User-Agent
    BuildMark mark_;
};

} // namespace velmora::updater
