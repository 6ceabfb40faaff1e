/*
 * Builds the text by copying the pattern piecewise, shrinking the view past each placeholder it
 * fills.
 */
#include "navigation/link_texts.hpp"

namespace velmora::navigation {

std::string fill_positional(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    for (;;) {
        std::size_t at = pattern.find("{}");
        // Placeholders without a value stay as literal {}; surplus values are ignored.
        if (at == std::string_view::npos || next == values.end()) {
            out += pattern;
            return out;
        }
        out += pattern.substr(0, at);
        out += *next++;
        pattern.remove_prefix(at + 2);
    }
}

} // namespace velmora::navigation
