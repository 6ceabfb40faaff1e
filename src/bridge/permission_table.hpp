// The grants: which command a page of which kind may call in which window.
// Fixed when the shell is built; nothing changes them at run time. Any thread.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "bridge/command_set.hpp"
#include "bridge/page_kind.hpp"
#include "shell/shell_texts.hpp"

namespace velmora::bridge {

struct Grant {
    std::string_view command;
    std::string_view permission;  // the allow permission it grants
    PageKind page_kind;
    // The table's window patterns are all the plain label "main"; with no
    // wildcard in use, matching is equality.
    std::string_view window;
};

// Exactly these six and nothing else: every other building-block command and
// every deny permission are granted nowhere, so no page may call them.
inline constexpr std::array<Grant, 6> kPermissionTable{{
    {kDesktopNotify, "allow-desktop-notify", PageKind::Production, shell::kMainWindowLabel},
    {kDowntimeIsProvisioned, "allow-downtime-is-provisioned", PageKind::BuiltIn,
     shell::kMainWindowLabel},
    {kDowntimeSecretDelete, "allow-downtime-secret-delete", PageKind::Production,
     shell::kMainWindowLabel},
    {kDowntimeSecretGet, "allow-downtime-secret-get", PageKind::Production, shell::kMainWindowLabel},
    {kDowntimeSetProvisioned, "allow-downtime-set-provisioned", PageKind::Production,
     shell::kMainWindowLabel},
    // The link-click script's hand-overs: without this grant every link it
    // takes from the web view would open nothing. Production pages only; the
    // command itself accepts web, e-mail and telephone addresses alone.
    {kOpenUrl, "allow-open-url", PageKind::Production, shell::kMainWindowLabel},
}};

constexpr bool grant_names_its_allow_permission(const Grant& g) {
    const PermissionId* allow = find_permission(g.command, Effect::Allow);
    return allow != nullptr && allow->id == g.permission;
}

static_assert(std::ranges::all_of(kPermissionTable, grant_names_its_allow_permission),
              "a grant names a permission that is not its command's allow permission");

// Whether a grant lets a page of `kind`, in the window labelled
// `window_label`, call `command` (compared byte for byte).
bool is_granted(std::string_view command, PageKind kind, std::string_view window_label);

} // namespace velmora::bridge
