// Where the administrator's policy lives and what it says when a value is
// ignored. The administrative templates (packaging/windows/policy/) name the
// same key and values; a test reads them against this table.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/policy.hpp"

namespace velmora::policy {

// Under HKEY_LOCAL_MACHINE, then HKEY_CURRENT_USER: the machine's value wins.
inline constexpr std::string_view kPolicyKey = "SOFTWARE\\Policies\\Corvantis\\Velmora";
// Linux: read only when it belongs to root and no one else may write it.
inline constexpr std::string_view kPolicyFile = "/etc/velmora/policy.json";

// Every policy is a switch: a REG_DWORD of 0 or 1, a JSON true or false.
struct PolicyEntry {
    std::string_view name;
    std::optional<bool> AdminPolicy::*field;
};

inline constexpr std::array<PolicyEntry, 2> kPolicies{{
    {"UpdatesEnabled", &AdminPolicy::updates_enabled},
    {"Autostart", &AdminPolicy::autostart},
}};

// "{}" is where the value is (the registry value's full path, or the file
// and the key), then why it is not used.
inline constexpr std::string_view kIgnoredValueLine = "[policy] {} is ignored: {}";
inline constexpr std::string_view kExpectedDword = "a REG_DWORD of 0 or 1 is expected";
inline constexpr std::string_view kExpectedBoolean = "true or false is expected";
inline constexpr std::string_view kUnknownPolicy = "Velmora has no policy of this name";
// The file as a whole.
inline constexpr std::string_view kUnsafeFile = "it must belong to root and be writable by root alone";
inline constexpr std::string_view kNotAnObject = "it does not hold a JSON object";
inline constexpr std::string_view kFileTooLarge = "it is larger than 64 KiB";
inline constexpr std::string_view kUnreadableLine = "[policy] {} could not be read: {}";

} // namespace velmora::policy
