/*
 * Encodes bytes as base64 through libsodium, which is initialised on each call; repeating that is
 * harmless.
 */
#include "text_encoding.hpp"

#include <cstdlib>

#include <sodium.h>

namespace velmora::release {

std::string base64(std::string_view bytes) {
    if (sodium_init() < 0) std::abort();
    // The length counts the NUL: 3 bytes need 5, and 4 remain.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

} // namespace velmora::release
