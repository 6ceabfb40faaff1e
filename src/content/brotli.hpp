// Brotli (RFC 7932) expansion of stored assets. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The decoded bytes; nothing when `compressed` is not one complete,
// valid Brotli stream.
std::optional<std::string> expand_brotli(std::string_view compressed);

} // namespace velmora
