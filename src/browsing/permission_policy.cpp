/*
 * Sorts permission requests into those put to the user and those refused; no path here grants one
 * outright. The handler parses the page's address and passes the result to decide_permission,
 * which needs both a listed kind and an https page in the production domain.
 */
#include "browsing/permission_policy.hpp"

#include "navigation/new_window_policy.hpp"

namespace velmora::browsing {

PermissionAnswer decide_permission(std::string_view production_domain, const ParsedUrl& page, PagePermission kind) {
    const bool asks_for_user_data =
        kind == PagePermission::Camera || kind == PagePermission::Microphone || kind == PagePermission::ClipboardRead;
    const bool production_site =
        page.scheme == "https" && page.host && navigation::is_in_domain(*page.host, production_domain);
    return asks_for_user_data && production_site ? PermissionAnswer::AskUser : PermissionAnswer::Deny;
}

PermissionHandler make_permission_handler(std::string production_domain, const UrlParser& parser) {
    // The handler owns its copy of the domain but holds only a reference to the parser.
    return [domain = std::move(production_domain), &parser](const PermissionRequest& request) {
        auto page = parser.parse(request.page_url);
        if (!page) return PermissionAnswer::Deny;
        return decide_permission(domain, *page, request.kind);
    };
}

} // namespace velmora::browsing
