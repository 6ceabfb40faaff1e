// Writes a generated source through a temporary name and a rename, so an
// interrupted build never leaves a half-written file behind. Build-time
// tools only.
#pragma once

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace velmora::tools {

// Returns false (after saying why on stderr, prefixed with `tool`) when the
// file cannot be written.
inline bool write_generated(const char* tool, const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f) {
            std::cerr << tool << ": cannot write " << tmp << "\n";
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::cerr << tool << ": cannot write " << path << "\n";
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace velmora::tools
