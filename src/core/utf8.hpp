// UTF-8 repair for text that comes from outside the shell. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// `bytes` as valid UTF-8: each maximal ill-formed subsequence (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, a code
// point above U+10FFFF) becomes one U+FFFD, as browsers decode it.
std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is valid UTF-8 as it stands.
bool is_valid_utf8(std::string_view bytes);

} // namespace velmora
