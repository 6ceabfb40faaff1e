// Checking the per-launch bridge key that the shell's own page script
// attaches to every call. Any thread.
#pragma once

#include <string_view>

namespace velmora::bridge {

// True when `presented` equals `expected`. The time taken depends only on
// the lengths, never on where the two first differ, so a page cannot find
// the key one character at a time by timing refused calls. An empty
// `expected` matches nothing.
bool bridge_key_matches(std::string_view expected, std::string_view presented);

} // namespace velmora::bridge
