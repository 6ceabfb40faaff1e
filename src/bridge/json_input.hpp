// Reading argument text that a page sent, which may be anything: bounded in
// nesting depth, never throwing on malformed input, and describing values for
// type errors without echoing them at full length. Any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::bridge {

// Deeper than any argument object of ours could be, shallow enough that
// nothing recursive over the tree comes near the stack's end.
inline constexpr std::size_t kMaxJsonDepth = 128;

enum class JsonInputError { NotJson, TooDeep };

// Whether the text opens more than `limit` arrays/objects at once, counted
// without building anything (brackets inside strings do not count). Runs
// before the parser, because the tree the parser would build for a
// 100,000-deep text is itself the danger.
bool nests_deeper_than(std::string_view text, std::size_t limit);

// Parses the text as one JSON value. Invalid UTF-8 inside a string, a raw
// NUL byte anywhere, and a number beyond the double range (1e400) are
// NotJson: JSON.stringify in the page-side script never produces them.
// Integers beyond 64 bits become floating point.
std::expected<nlohmann::json, JsonInputError> parse_json_input(std::string_view text);

// The received value as type errors name it: "null", "boolean true",
// "integer -3", "floating point 1.5", "string \"yes\"", "sequence", "map".
// Strings are escaped and cut after kMaxQuotedBytes bytes, with their full
// length added, so a megabyte string cannot become a megabyte error text.
inline constexpr std::size_t kMaxQuotedBytes = 64;
std::string describe_json_value(const nlohmann::json& value);

} // namespace velmora::bridge
