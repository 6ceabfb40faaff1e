/*
 * Turns a request address into a path, the path into an asset, and the asset's bytes and name into
 * headers and a body. The policy is parsed and the Link value built once, when the handler is
 * made, and calls share those results. HTML alone is rewritten on the way out, which is where the
 * random source is used.
 */
#include "content/content_handler.hpp"

#include <utility>

#include "content/asset_path.hpp"
#include "content/content_type.hpp"
#include "content/csp.hpp"
#include "content/text_decoding.hpp"

namespace velmora {
namespace {

constexpr std::string_view allow_origin_header = "Access-Control-Allow-Origin";
constexpr std::string_view content_type_header = "Content-Type";
constexpr std::string_view policy_header = "Content-Security-Policy";
constexpr std::string_view link_header = "Link";

// The Link header's value asking for a connection to `origin` ahead of use;
// empty when the origin holds what would end or split the URI reference.
std::string preconnect_hint(std::string_view origin) {
    // An empty result tells answer() to send no Link header.
    if (origin.empty() || origin.find_first_of("<>,; \t\r\n\"") != std::string_view::npos) return {};
    return "<" + std::string(origin) + ">; rel=preconnect";
}

ContentResponse answer(const ContentRequest& request, const AssetTable& assets,
                       const std::string& origin, const CspDirectives& policy,
                       const std::string& preconnect, Random& random) {
    ContentResponse response;
    Result<ResolvedAsset> asset = resolve_asset(assets, request_path(request.uri));
    // An unknown path does not end here, because resolve_asset tries "/index.html" last; this is
    // reached when that fails too.
    if (!asset) {
        response.status = 500;
        response.headers = {{std::string(content_type_header), "text/plain"},
                            {std::string(allow_origin_header), origin}};
        response.body = std::move(asset.error().message);
        return response;
    }

    response.status = 200;
    // For "/settings" the name has no known suffix, so the type comes from the start page's bytes,
    // or the text/html default.
    response.headers = {{std::string(allow_origin_header), origin},
                        {std::string(content_type_header), content_type(asset->bytes, asset->name)}};
    // HTML-ness follows the entry that answered, not the name asked for:
    // /settings is answered by the start page and needs its policy.
    if (asset->key.ends_with(".html")) {
        std::string document = utf8_lossy(asset->bytes);
        CspDirectives directives = policy;
        // Must run before the policy is serialised and the document moved: the nonces written into
        // the body have to be the ones the header allows.
        add_nonces_and_hashes(document, directives, lookup_hashes(assets, asset->key), random);
        response.headers.emplace_back(std::string(policy_header), serialise_policy(directives));
        if (!preconnect.empty()) response.headers.emplace_back(std::string(link_header), preconnect);
        response.body = std::move(document);
    } else {
        response.body = std::move(asset->bytes);
    }
    return response;
}

} // namespace

ContentHandler make_content_handler(const AssetTable& assets, std::string origin,
                                    std::string policy, Random& random, std::string preconnect_origin) {
    // The lambda is not mutable, so the captured directives stay const and answer() has to copy
    // them before adding nonces.
    return [&assets, &random, origin = std::move(origin), directives = parse_policy(policy),
            preconnect = preconnect_hint(preconnect_origin)](const ContentRequest& request) {
        return answer(request, assets, origin, directives, preconnect, random);
    };
}

} // namespace velmora
