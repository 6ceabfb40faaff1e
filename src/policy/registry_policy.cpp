/*
 * Reads each known policy from the machine's key, then the user's, into one optional switch per
 * policy. A field filled from the first hive is skipped in the second, so the order of the hives
 * is the precedence. Missing keys and values pass silently; other failures and unusable values add
 * a line, and the reading goes on.
 */
#include "policy/registry_policy.hpp"

#include <memory>
#include <string>

#include "navigation/link_texts.hpp"
#include "policy/policy_names.hpp"

namespace velmora::policy {
namespace {

constexpr std::uint32_t kRegDword = 4;

std::string hive_name(Hive hive) { return hive == Hive::Machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER"; }

std::string type_name(RegistryType type) {
    switch (static_cast<std::uint32_t>(type)) {
    case 0: return "REG_NONE";
    case 1: return "REG_SZ";
    case 2: return "REG_EXPAND_SZ";
    case 3: return "REG_BINARY";
    case 4: return "REG_DWORD";
    case 5: return "REG_DWORD_BIG_ENDIAN";
    case 7: return "REG_MULTI_SZ";
    case 11: return "REG_QWORD";
    default: return "a value of type " + std::to_string(static_cast<std::uint32_t>(type));
    }
}

// 0 or 1 as a switch; why not, otherwise.
std::expected<bool, std::string> as_switch(const RegistryValue& value) {
    // The size check also keeps the four byte reads below within the data.
    if (static_cast<std::uint32_t>(value.type) != kRegDword || value.data.size() != 4)
        return std::unexpected(std::string(kExpectedDword) + ", not " + type_name(value.type));
    // The bytes are joined lowest first, whatever the host's byte order: 01 00 00 00 gives 1,
    // while 00 01 00 00 gives 256 and is refused.
    const std::uint32_t number = std::uint32_t{value.data[0]} | std::uint32_t{value.data[1]} << 8 |
                                 std::uint32_t{value.data[2]} << 16 | std::uint32_t{value.data[3]} << 24;
    if (number > 1) return std::unexpected(std::string(kExpectedDword) + ", not " + std::to_string(number));
    return number == 1;
}

} // namespace

PolicyReading RegistryPolicy::read() {
    PolicyReading reading;
    for (Hive hive : {Hive::Machine, Hive::User}) {
        const std::string key_name = hive_name(hive) + "\\" + std::string(kPolicyKey);
        auto key = registry_.open(hive, kPolicyKey, KeyAccess::Read);
        if (!key) {
            if (key.error().kind != RegistryFailure::NotFound)
                reading.lines.push_back(navigation::fill_positional(kUnreadableLine, {key_name, key.error().message}));
            continue;
        }
        for (const PolicyEntry& entry : kPolicies) {
            std::optional<bool>& field = reading.values.*entry.field;
            if (field) continue;  // the machine's value is already taken
            const std::string where = key_name + "\\" + std::string(entry.name);
            auto value = (*key)->get(entry.name);
            if (!value) {
                // An absent value just means the policy is not set here, so the field stays empty
                // without a line.
                if (value.error().kind != RegistryFailure::NotFound)
                    reading.lines.push_back(navigation::fill_positional(kUnreadableLine, {where, value.error().message}));
                continue;
            }
            auto on = as_switch(*value);
            if (!on) {
                reading.lines.push_back(navigation::fill_positional(kIgnoredValueLine, {where, on.error()}));
                continue;
            }
            // Only a usable value gets here: after a machine value of 2 the field is still empty,
            // so a user's 1 is taken as true.
            field = *on;
        }
    }
    return reading;
}

} // namespace velmora::policy
