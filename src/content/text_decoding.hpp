// Byte-level decoding of request paths and documents. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace velmora {

// Replaces every "%XX" (two hex digits) by the byte it names. A '%' that is
// not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

} // namespace velmora
