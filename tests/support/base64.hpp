// Standard base64 with padding, as the updater's key and signature settings
// carry minisign's files. Header-only: the tests that use it link libsodium.
#pragma once

#include <sodium.h>

#include <string>
#include <string_view>

namespace velmora::testing_support {

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

} // namespace velmora::testing_support
