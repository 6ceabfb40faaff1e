#include "bridge/page_kind.hpp"

#include <string>

#include "bridge/bridge_texts.hpp"

namespace velmora::bridge {

Result<PageClassifier> PageClassifier::create(std::string_view builtin_origin,
                                              std::string_view production_origin) {
    auto builtin = parse_origin(builtin_origin);
    if (!builtin) return fail(fill_text(kBadBuiltinOrigin, {{"origin", builtin_origin}}));
    auto production = parse_origin(production_origin);
    if (!production || production->scheme != "https")
        return fail(fill_text(kBadProductionOrigin, {{"origin", production_origin}}));
    return PageClassifier(std::move(*builtin), std::move(*production));
}

PageKind PageClassifier::classify(std::string_view page_url, bool is_top_frame) const {
    if (!is_top_frame) return PageKind::Other;
    auto origin = origin_of(page_url);
    if (!origin) return PageKind::Other;
    // Built-in first: a page on the built-in origin is built-in even if a
    // misconfigured build gave both origins the same value.
    if (*origin == builtin_) return PageKind::BuiltIn;
    // Scheme, host and port all as the configured origin has them: the
    // production pattern names no port, so the origin's own (443 unless the
    // configuration says otherwise) is the one that matches.
    if (*origin == production_) return PageKind::Production;
    return PageKind::Other;
}

} // namespace velmora::bridge
