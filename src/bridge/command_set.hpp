// The shell's five native commands as the web application sees them, and the
// open-URL command of the link-opening extension: their names, the arguments
// each reads (in reading order), and the permission identifiers derived from
// the names. This is wire contract: the commands'
// implementations attach handlers to these shapes, they do not redefine them.
// Compile-time data; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace velmora::bridge {

inline constexpr std::string_view kDesktopNotify = "desktop_notify";
inline constexpr std::string_view kDowntimeIsProvisioned = "downtime_is_provisioned";
inline constexpr std::string_view kDowntimeSetProvisioned = "downtime_set_provisioned";
inline constexpr std::string_view kDowntimeSecretGet = "downtime_secret_get";
inline constexpr std::string_view kDowntimeSecretDelete = "downtime_secret_delete";

// Argument keys; camel case, note the capital I of vaultId.
inline constexpr std::string_view kTitleKey = "title";
inline constexpr std::string_view kBodyKey = "body";
inline constexpr std::string_view kProvisionedKey = "provisioned";
inline constexpr std::string_view kVaultIdKey = "vaultId";
inline constexpr std::string_view kCreateKey = "create";

enum class ArgType { String, Boolean };

struct ArgSpec {
    std::string_view key;
    ArgType type;
    // An optional argument that is absent or null has no value.
    bool required;
};

struct CommandShape {
    std::string_view name;
    std::span<const ArgSpec> arguments;  // in the order they are read
};

inline constexpr std::array<ArgSpec, 2> kDesktopNotifyArgs{{
    {kTitleKey, ArgType::String, true},
    {kBodyKey, ArgType::String, false},
}};
inline constexpr std::array<ArgSpec, 1> kDowntimeSetProvisionedArgs{{
    {kProvisionedKey, ArgType::Boolean, true},
}};
inline constexpr std::array<ArgSpec, 2> kDowntimeSecretGetArgs{{
    {kVaultIdKey, ArgType::String, true},
    {kCreateKey, ArgType::Boolean, true},
}};
inline constexpr std::array<ArgSpec, 1> kDowntimeSecretDeleteArgs{{
    {kVaultIdKey, ArgType::String, true},
}};

inline constexpr CommandShape kDesktopNotifyShape{kDesktopNotify, kDesktopNotifyArgs};
inline constexpr CommandShape kDowntimeIsProvisionedShape{kDowntimeIsProvisioned, {}};
inline constexpr CommandShape kDowntimeSetProvisionedShape{kDowntimeSetProvisioned,
                                                           kDowntimeSetProvisionedArgs};
inline constexpr CommandShape kDowntimeSecretGetShape{kDowntimeSecretGet, kDowntimeSecretGetArgs};
inline constexpr CommandShape kDowntimeSecretDeleteShape{kDowntimeSecretDelete,
                                                         kDowntimeSecretDeleteArgs};

inline constexpr std::array<CommandShape, 5> kShellCommands{{
    kDesktopNotifyShape,
    kDowntimeIsProvisionedShape,
    kDowntimeSetProvisionedShape,
    kDowntimeSecretGetShape,
    kDowntimeSecretDeleteShape,
}};

// The link-opening extension's command: hands a web, e-mail or telephone
// address to the system's default handler. Not one of the shell's five; the
// link-click script is its only caller.
inline constexpr std::string_view kOpenUrl = "open_url";
inline constexpr std::string_view kUrlKey = "url";
inline constexpr std::array<ArgSpec, 1> kOpenUrlArgs{{
    {kUrlKey, ArgType::String, true},
}};
inline constexpr CommandShape kOpenUrlShape{kOpenUrl, kOpenUrlArgs};

// --- permission identifiers -----------------------------------------------------

enum class Effect { Allow, Deny };

struct PermissionId {
    std::string_view id;
    std::string_view command;
    Effect effect;
};

// All twelve, in their published order (allow before deny, then by
// hyphenated name). Written out rather than generated so that a grep finds
// them; the static_assert below keeps each one equal to its derivation.
inline constexpr std::array<PermissionId, 12> kPermissionIds{{
    {"allow-desktop-notify", kDesktopNotify, Effect::Allow},
    {"allow-downtime-is-provisioned", kDowntimeIsProvisioned, Effect::Allow},
    {"allow-downtime-secret-delete", kDowntimeSecretDelete, Effect::Allow},
    {"allow-downtime-secret-get", kDowntimeSecretGet, Effect::Allow},
    {"allow-downtime-set-provisioned", kDowntimeSetProvisioned, Effect::Allow},
    {"allow-open-url", kOpenUrl, Effect::Allow},
    {"deny-desktop-notify", kDesktopNotify, Effect::Deny},
    {"deny-downtime-is-provisioned", kDowntimeIsProvisioned, Effect::Deny},
    {"deny-downtime-secret-delete", kDowntimeSecretDelete, Effect::Deny},
    {"deny-downtime-secret-get", kDowntimeSecretGet, Effect::Deny},
    {"deny-downtime-set-provisioned", kDowntimeSetProvisioned, Effect::Deny},
    {"deny-open-url", kOpenUrl, Effect::Deny},
}};

// "allow-" or "deny-" followed by the command name with '_' turned into '-'.
constexpr bool is_derived_permission(const PermissionId& p) {
    std::string_view prefix = p.effect == Effect::Allow ? "allow-" : "deny-";
    if (!p.id.starts_with(prefix)) return false;
    std::string_view rest = p.id.substr(prefix.size());
    if (rest.size() != p.command.size()) return false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char want = p.command[i] == '_' ? '-' : p.command[i];
        if (rest[i] != want) return false;
    }
    return true;
}

constexpr bool has_one_permission_of_each_effect(std::string_view command) {
    for (Effect e : {Effect::Allow, Effect::Deny})
        if (std::ranges::count_if(kPermissionIds, [&](const PermissionId& p) {
                return p.command == command && p.effect == e;
            }) != 1)
            return false;
    return true;
}

constexpr bool permission_ids_are_complete() {
    for (const CommandShape& c : kShellCommands)
        if (!has_one_permission_of_each_effect(c.name)) return false;
    return has_one_permission_of_each_effect(kOpenUrl) &&
           kPermissionIds.size() == 2 * (kShellCommands.size() + 1);
}

static_assert(std::ranges::all_of(kPermissionIds, is_derived_permission),
              "a permission identifier differs from its command's name");
static_assert(permission_ids_are_complete(), "each command needs exactly one allow and one deny");

// The permission of `effect` for a command, or nothing for a name the shell
// does not have.
constexpr const PermissionId* find_permission(std::string_view command, Effect effect) {
    for (const PermissionId& p : kPermissionIds)
        if (p.command == command && p.effect == effect) return &p;
    return nullptr;
}

} // namespace velmora::bridge
