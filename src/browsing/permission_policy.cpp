#include "browsing/permission_policy.hpp"

namespace velmora::browsing {

PermissionAnswer decide_permission(const bridge::Origin& production_origin, std::string_view page_url,
                                   PagePermission kind) {
    // Whoever's page it is, a further automatic download is the user's to
    // allow: WebView2 asks with its own prompt ("wants to download multiple
    // files"), the Linux host with the shell's (browsing/download_limit.hpp).
    if (kind == PagePermission::MultipleDownloads) return PermissionAnswer::AskUser;
    const bool asks_for_a_device = kind == PagePermission::Camera || kind == PagePermission::Microphone;
    if (!asks_for_a_device || production_origin.scheme != "https") return PermissionAnswer::Deny;
    // The bridge's own reading of an address: one it is not sure of has no
    // origin, and is refused.
    const auto page = bridge::origin_of(page_url);
    return page && *page == production_origin ? PermissionAnswer::AskUser : PermissionAnswer::Deny;
}

PermissionHandler make_permission_handler(std::string_view production_origin) {
    const auto production = bridge::parse_origin(production_origin);
    return [production](const PermissionRequest& request) {
        if (!production) return PermissionAnswer::Deny;
        return decide_permission(*production, request.page_url, request.kind);
    };
}

} // namespace velmora::browsing
