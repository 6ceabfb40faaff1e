/*
 * Makes the client for one update cycle and asks the configured endpoints in order for a manifest,
 * which becomes an offer for this build or "no update". For an endpoint, check() builds the
 * request, lets a ManifestSink take the answer under a size cap, then judges status, transport
 * result, JSON and manifest, in that order. Some outcomes end the check at once; others move on to
 * the next endpoint. The first manifest that reads without error is compared with the running
 * version and searched for this build's target keys.
 */
#include "updater/update_client.hpp"

#include <algorithm>
#include <stdexcept>

#include "updater/endpoint_url.hpp"
#include "updater/manifest.hpp"
#include "updater/update_texts.hpp"

namespace velmora::updater {
namespace {

// HTTP header names ignore case: OR with 0x20 turns 'A' (0x41) into 'a' (0x61). The length test
// keeps the index in range and rules out names such as "Accept-Language".
bool is_accept(const HttpHeader& h) {
    if (h.name.size() != 6) return false;
    for (std::size_t i = 0; i < 6; ++i)
        if ((h.name[i] | 0x20) != "accept"[i]) return false;
    return true;
}

bool success(int status) { return status >= 200 && status <= 299; }

// Collects a success answer's body up to the manifest cap; for 204 and for
// statuses outside 200-299 it stops at the head, since the body is not read.
class ManifestSink final : public HttpResponseSink {
public:
    std::optional<int> status;
    std::string received;

    Status head(const HttpResponseHead& h) override {
        // Stored before any refusal below, because check() reads the status even when this call
        // fails.
        status = h.status;
        if (h.status == 204 || !success(h.status)) return fail("the body is not needed");
        if (h.content_length && *h.content_length > kMaxManifestBytes) return too_large();
        // Reserved only after the cap test, so an announced length cannot claim more than 1 MiB.
        if (h.content_length) received.reserve(static_cast<std::size_t>(*h.content_length));
        return {};
    }
    Status body(std::string_view bytes) override {
        // Counts what really arrives, since an answer may announce no length. Exactly 1048576
        // bytes pass; one more is refused.
        if (received.size() + bytes.size() > kMaxManifestBytes) return too_large();
        received.append(bytes);
        return {};
    }

    // True once the status alone decides what this endpoint's answer means.
    bool decided_by_status() const { return status && (*status == 204 || !success(*status)); }

private:
    static std::unexpected<Error> too_large() {
        return fail("the update endpoint's answer is larger than " + std::to_string(kMaxManifestBytes) +
                    " bytes, far more than any update manifest");
    }
};

std::string quoted_list(const std::vector<std::string>& keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", \"" : "\"") + keys[i] + "\"";
    return out + "]";
}

} // namespace

Result<UpdateClient> UpdateClient::create(Settings settings, std::string_view running_version,
                                          std::string product_name, std::string product_token,
                                          std::vector<std::string> arguments, BuildMark mark) {
    if (settings.endpoints.empty()) return fail(std::string(kNoEndpoints));
    auto running = parse_semver(running_version);
    // Both checks come before the client is built, so one made here has at least one endpoint and
    // a parsed version.
    if (!running) return std::unexpected(running.error());
    UpdateClient c;
    c.settings_ = std::move(settings);
    c.running_ = std::move(*running);
    c.product_name_ = std::move(product_name);
    c.arguments_ = std::move(arguments);
    c.headers_.push_back({"User-Agent", std::move(product_token)});
    c.mark_ = std::move(mark);
    return c;
}

HttpRequest UpdateClient::request(std::string url, std::string_view accept) const {
    HttpRequest r;
    r.url = std::move(url);
    r.headers = headers_;
    if (std::none_of(r.headers.begin(), r.headers.end(), is_accept))
        r.headers.insert(r.headers.begin(), {"Accept", std::string(accept)});
    r.tls.accept_invalid_certs = settings_.dangerous_accept_invalid_certs;
    r.tls.accept_invalid_hostnames = settings_.dangerous_accept_invalid_hostnames;
    r.allow_plain_http = settings_.dangerous_insecure_transport_protocol;
    return r;
}

Result<std::optional<UpdateOffer>> UpdateClient::check(const HttpClient& http, const UrlParser& parser) const {
    // The latest transport or manifest error. A refused status does not touch it, so with a failed
    // connection followed by a 404 the connection error is returned.
    std::optional<Error> remembered;
    std::optional<nlohmann::json> json;
    std::optional<Manifest> manifest;
    for (const auto& endpoint : settings_.endpoints) {
        auto url = endpoint_url(endpoint, running_, mark_, parser);
        // An endpoint whose URL cannot be built ends the check; the ones after it are not asked.
        if (!url) return std::unexpected(url.error());
        HttpRequest req = request(std::move(*url), "application/json");

        ManifestSink sink;
        auto got = http.get(req, sink);
        // Looked at before `got`: the sink refuses these answers itself, and that refusal must not
        // be remembered as a transport error.
        if (sink.decided_by_status()) {
            // 204 is a full answer, no update: it ends the check and drops an earlier endpoint's
            // error.
            if (*sink.status == 204) return std::optional<UpdateOffer>{};
            continue;  // another status outside 200-299: the next endpoint
        }
        if (!got) {
            remembered = got.error();
            continue;
        }
        nlohmann::json parsed;
        try {
            // A manifest is a few levels deep; a body nested far deeper is
            // refused before anything recurses over it.
            parsed = nlohmann::json::parse(sink.received, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                if (depth > kMaxManifestDepth)
                    throw std::length_error("nested deeper than " + std::to_string(kMaxManifestDepth) + " levels");
                return true;
            });
        } catch (const nlohmann::json::exception& e) {
            // A body that is not JSON ends the check, whereas JSON that is no valid manifest lets
            // the next endpoint try.
            return fail(std::string(kDecodingFailed) + e.what());
        } catch (const std::length_error& e) {
            // The depth callback's own exception, which is not among the JSON library's and so
            // needs its own handler.
            return fail(std::string(kDecodingFailed) + e.what());
        }
        auto read = read_manifest(parsed, parser);
        if (!read) {
            remembered = read.error();
            continue;
        }
        json = std::move(parsed);
        manifest = std::move(*read);
        // A usable manifest cancels the errors of the endpoints before it.
        remembered.reset();
        break;
    }
    if (remembered) return std::unexpected(*remembered);
    if (!manifest) return fail(std::string(kNoValidRelease));

    // With 2.0.0 running, a manifest for 1.9.0 counts as an update only when downgrades are
    // allowed; an equal version never does.
    const bool update = settings_.allow_downgrades ? manifest->version != running_ : manifest->version > running_;
    if (!update) return std::optional<UpdateOffer>{};

    const auto keys = mark_.target_keys();
    UpdateOffer offer;
    if (manifest->platforms) {
        // The order of the keys is the preference: the first one present in the manifest wins.
        for (const auto& key : keys) {
            if (auto it = manifest->platforms->find(key); it != manifest->platforms->end()) {
                offer.target = key;
                offer.download_url = it->second.url;
                offer.signature = it->second.signature;
                break;
            }
        }
        if (offer.target.empty())
            return fail(std::string(kNoPlatformBefore) + quoted_list(keys) + std::string(kNoPlatformAfter));
    } else {
        // Without a platform table the single entry serves this build. Relies on read_manifest()
        // filling `single` in that case and on at least one target key.
        offer.target = keys.front();
        offer.download_url = manifest->single->url;
        offer.signature = manifest->single->signature;
    }
    offer.version = manifest->version.text();
    offer.current_version = running_.text();
    offer.notes = manifest->notes;
    offer.pub_date = manifest->pub_date;
    // Set together with `manifest` above, so it holds a value here.
    offer.manifest = std::move(*json);
    return std::optional<UpdateOffer>(std::move(offer));
}

} // namespace velmora::updater
