#include "bridge/bridge_key.hpp"

namespace velmora::bridge {

bool bridge_key_matches(std::string_view expected, std::string_view presented) {
    if (expected.empty()) return false;
    // Every byte of the expected key is visited whatever was presented; a
    // length difference is folded into the same accumulator instead of an
    // early return.
    unsigned difference = expected.size() == presented.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        unsigned char theirs = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0u;
        difference |= static_cast<unsigned char>(expected[i]) ^ theirs;
    }
    return difference == 0;
}

} // namespace velmora::bridge
