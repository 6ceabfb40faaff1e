// Standard base64 with padding, the form the updater reads its key and the
// manifest's signatures in (libsodium's encoder). Any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora::release {

std::string base64(std::string_view bytes);

} // namespace velmora::release
