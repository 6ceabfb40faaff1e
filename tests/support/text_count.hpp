// Counting in captured output (standard error of a shell) for tests.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::testing_support {

// How often `what` occurs in `text`, overlaps included.
inline std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace velmora::testing_support
