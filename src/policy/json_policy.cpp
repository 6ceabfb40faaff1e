/*
 * Turns JSON policy text into boolean policy values plus log lines about what was ignored. An
 * entry that is unknown or not a boolean costs one line and leaves the others in force.
 */
#include "policy/json_policy.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "navigation/link_texts.hpp"
#include "policy/policy_names.hpp"

namespace velmora::policy {
namespace {

// What the file says, fit for one line of the log: no line breaks or other
// control characters, and at most 64 bytes (not cutting a character).
std::string shown(std::string text) {
    std::replace_if(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
    if (text.size() <= 64) return text;
    // Steps back over UTF-8 continuation bytes: if a three-byte character fills bytes 63 to 65,
    // the cut moves from 64 to 63 and drops it whole.
    std::size_t cut = 64;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

} // namespace

PolicyReading read_json_policy(std::string_view text, std::string_view source) {
    PolicyReading reading;
    // With false as the last argument malformed text gives a discarded value instead of an
    // exception; that is not an object, so it takes the same branch as an array.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) {
        reading.lines.push_back(navigation::fill_positional(kIgnoredValueLine, {source, kNotAnObject}));
        return reading;
    }
    for (const auto& [name, value] : document.items()) {
        const std::string where = std::string(source) + ": " + shown(name);
        auto entry = std::find_if(kPolicies.begin(), kPolicies.end(),
                                  [&](const PolicyEntry& e) { return e.name == name; });
        if (entry == kPolicies.end()) {
            reading.lines.push_back(navigation::fill_positional(kIgnoredValueLine, {where, kUnknownPolicy}));
        } else if (!value.is_boolean()) {
            reading.lines.push_back(navigation::fill_positional(
                kIgnoredValueLine, {where, std::string(kExpectedBoolean) + ", not " + shown(value.dump())}));
        } else {
            reading.values.*entry->field = value.get<bool>();
        }
    }
    return reading;
}

} // namespace velmora::policy
