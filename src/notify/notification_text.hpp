// Turning the texts a page hands to desktop_notify into what is shown: white
// space trimmed at both ends, then at most a fixed number of characters kept.
// "Characters" are Unicode scalar values and "white space" is the Unicode
// White_Space property, so that a page's emoji or ideographic spaces are
// treated as the reader sees them rather than as bytes. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::notify {

inline constexpr std::size_t kMaxTitleChars = 120;
inline constexpr std::size_t kMaxBodyChars = 240;

// The Unicode White_Space property: tab, line feed, vertical tab, form feed,
// carriage return, space, next line, no-break space, ogham space mark, en
// quad to hair space, line and paragraph separator, narrow no-break space,
// medium mathematical space, ideographic space.
bool is_white_space(char32_t c);

// The text with each ill-formed part of it replaced by U+FFFD, one for each
// maximal subpart (the replacement the Unicode Standard recommends and web
// browsers use). Valid UTF-8 comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// White space removed at both ends, then the first `max_chars` characters
// kept; nothing is added and the kept text is not trimmed again. The input
// may be ill-formed (see to_valid_utf8); the result is always valid UTF-8.
std::string trim_and_cut(std::string_view text, std::size_t max_chars);

// A page's title as shown; empty means nothing is to be shown.
std::string prepare_title(std::string_view title);

// A page's body as shown; nothing when it was absent or blank.
std::optional<std::string> prepare_body(std::optional<std::string_view> body);

} // namespace velmora::notify
