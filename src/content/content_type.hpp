// The Content-Type of a built-in asset, decided by the name asked for and,
// where the name does not decide it, by the bytes. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The bare media type (no charset parameter) for `bytes` served under
// `name`.
std::string content_type(std::string_view bytes, std::string_view name);

} // namespace velmora
