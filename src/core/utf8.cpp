#include "core/utf8.hpp"

namespace velmora {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(bytes[i]);
            ++i;
            continue;
        }
        // Continuation bytes needed, and the range allowed for the first of
        // them, which is what rules out overlong forms, surrogates and code
        // points beyond U+10FFFF.
        int need = 0;
        unsigned char first_low = 0x80;
        unsigned char first_high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead == 0xE0) {
            need = 2;
            first_low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            need = 2;
        } else if (lead == 0xED) {
            need = 2;
            first_high = 0x9F;
        } else if (lead == 0xF0) {
            need = 3;
            first_low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            need = 3;
        } else if (lead == 0xF4) {
            need = 3;
            first_high = 0x8F;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= bytes.size()) {
                complete = false;
                break;
            }
            const auto c = static_cast<unsigned char>(bytes[j]);
            const unsigned char low = k == 0 ? first_low : 0x80;
            const unsigned char high = k == 0 ? first_high : 0xBF;
            if (c < low || c > high) {
                complete = false;
                break;
            }
        }
        // An incomplete sequence is replaced as one unit, and decoding
        // resumes at the byte that broke it.
        if (complete)
            out.append(bytes.substr(i, j - i));
        else
            out += replacement;
        i = j;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    // Repair changes exactly the texts that are not valid.
    return utf8_lossy(bytes) == bytes;
}

} // namespace velmora
