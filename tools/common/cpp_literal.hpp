// Writes bytes as C++ source for the generated files of the build-time tools.
#pragma once

#include <string>
#include <string_view>

namespace velmora::tools {

// A C++ expression (a std::string) holding exactly the bytes of `s`, NULs
// and invalid UTF-8 included.
inline std::string cpp_string_literal(std::string_view s) {
    std::string out = "std::string(\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {  // '?' could start a trigraph
            out += static_cast<char>(c);
        } else {
            // Octal escapes stop after three digits, so the next character
            // can never be swallowed the way a hex escape would.
            out += '\\';
            out += static_cast<char>('0' + ((c >> 6) & 7));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    out += "\", " + std::to_string(s.size()) + ")";
    return out;
}

} // namespace velmora::tools
