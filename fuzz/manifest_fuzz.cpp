// The update manifest as an endpoint may answer it: the manifest reader over
// any JSON value, and the whole update check over a client that answers
// every request with the input as its body. Both with GLib's URL parser.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http_client.hpp"
#include "platform/linux/url_parser.hpp"
#include "updater/manifest.hpp"
#include "updater/update_client.hpp"

#include "require.hpp"

namespace {

using namespace velmora;
using namespace velmora::updater;

using velmora::fuzzing::require;

class BodyAnswer final : public HttpClient {
public:
    explicit BodyAnswer(std::string_view body) : body_(body) {}

    Status get(const HttpRequest&, HttpResponseSink& sink) const override {
        if (auto s = sink.head({200, {}, body_.size()}); !s) return s;
        // In two pieces, as a transport hands an answer over.
        const auto half = body_.size() / 2;
        if (auto s = sink.body(body_.substr(0, half)); !s) return s;
        return sink.body(body_.substr(half));
    }

private:
    std::string_view body_;
};

UpdateClient make_client(bool allow_downgrades) {
    Settings settings;
    settings.endpoints = {"https://Updates.Example.test/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D"
                          "?kind={{bundle_type}}"};
    settings.pubkey = "key";
    settings.allow_downgrades = allow_downgrades;
    auto client = UpdateClient::create(std::move(settings), "0.1.2+b.7", "Velmora", "velmora-desktop/0.1.2", {},
                                       BuildMark::of("linux", "x86_64", "deb"));
    require(client.has_value());
    return std::move(*client);
}

void check_manifest(const Manifest& m, const UrlParser& parser) {
    // Exactly one of the two forms, each package address one that parses.
    require(m.platforms.has_value() != m.single.has_value());
    if (m.single) require(parser.parse(m.single->url).has_value());
    if (m.platforms)
        for (const auto& [key, entry] : *m.platforms) require(parser.parse(entry.url).has_value());
    // The version's canonical text reads back as the same version.
    auto again = parse_semver(m.version.text());
    require(again && *again == m.version);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const linux_platform::GUriParser parser;
    static const UpdateClient strict = make_client(false);
    static const UpdateClient downgrades = make_client(true);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    std::optional<Manifest> manifest;
    if (!json.is_discarded()) {
        if (auto read = read_manifest(json, parser)) {
            check_manifest(*read, parser);
            manifest = std::move(*read);
        }
    }

    static const SemVer running = *parse_semver("0.1.2+b.7");
    const BodyAnswer http(text);
    for (const bool allow_downgrades : {false, true}) {
        const UpdateClient& client = allow_downgrades ? downgrades : strict;
        auto offer = client.check(http, parser);
        // The check reads the body with the same parser and reader, so it
        // fails for every body the reader refuses; for a manifest the reader
        // takes, only when no package entry is for this build.
        if (!manifest) {
            require(!offer.has_value());
            continue;
        }
        const bool newer = allow_downgrades ? manifest->version != running : manifest->version > running;
        if (!offer) {
            require(newer && manifest->platforms.has_value());
            continue;
        }
        require(offer->has_value() == newer);
        if (!*offer) continue;
        const UpdateOffer& o = **offer;
        require(o.version == manifest->version.text());
        require(o.current_version == running.text());
        require(!o.target.empty() && !o.download_url.empty());
        require(parser.parse(o.download_url).has_value());
    }
    return 0;
}
