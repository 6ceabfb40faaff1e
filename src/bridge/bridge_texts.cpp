/*
 * Expands a pattern in one left-to-right scan, copying text through and substituting the braced
 * names the caller supplied.
 */
#include "bridge/bridge_texts.hpp"

namespace velmora::bridge {

std::string fill_text(std::string_view pattern, std::initializer_list<Placeholder> values) {
    std::size_t size = pattern.size();
    for (const Placeholder& p : values) size += p.value.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{') {
            std::size_t close = pattern.find('}', i + 1);
            if (close != std::string_view::npos) {
                std::string_view name = pattern.substr(i + 1, close - i - 1);
                const Placeholder* match = nullptr;
                // With duplicate names the last one wins.
                for (const Placeholder& p : values)
                    if (p.name == name) match = &p;
                if (match) {
                    out += match->value;
                    // Lands on the closing brace, and the loop's ++i steps past it: for "{key}:" i
                    // goes 0, 4, then 5.
                    i = close;
                    continue;
                }
            }
        }
        out += pattern[i];
    }
    return out;
}

} // namespace velmora::bridge
