// ASCII lower-casing for the build-time tools (file names, policy tokens);
// bytes outside A-Z stay as they are, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace velmora::tools {

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace velmora::tools
