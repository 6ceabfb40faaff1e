// Byte-level decoding of request paths and documents. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Replaces every "%XX" (two hex digits) by the byte it names. A '%' that is
// not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// `bytes` as valid UTF-8: each maximal ill-formed subsequence (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, a code
// point above U+10FFFF) becomes one U+FFFD, as browsers decode it.
std::string utf8_lossy(std::string_view bytes);

} // namespace velmora
