#include "bridge/permission_table.hpp"

namespace velmora::bridge {

bool is_granted(std::string_view command, PageKind kind, std::string_view window_label) {
    // Only built-in and production pages are named by any grant; "any other"
    // page is refused here without looking further.
    if (kind == PageKind::Other) return false;
    for (const Grant& g : kPermissionTable)
        if (g.command == command && g.page_kind == kind && g.window == window_label) return true;
    return false;
}

} // namespace velmora::bridge
