// Which vault identifiers are valid: 1 to 200 Unicode scalar values of UTF-8,
// counted as characters rather than bytes, and nothing that is not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "downtime/vault.hpp"

namespace velmora::downtime {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(DowntimeVaultId, CountsCharactersAndRefusesWhatIsNotUtf8) {
    const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
    const std::string e_acute = "\xC3\xA9";       // U+00E9, two bytes
    struct Case {
        const char* name;
        std::string id;
        bool valid;
    } cases[] = {
        {"empty", "", false},
        {"one character", "a", true},
        {"one space", " ", true},
        {"200 characters", repeat("a", 200), true},
        {"201 characters", repeat("a", 201), false},
        {"200 four-byte characters (800 bytes)", repeat(grin, 200), true},
        {"201 four-byte characters", repeat(grin, 201), false},
        {"200 two-byte characters", repeat(e_acute, 200), true},
        {"199 ASCII and one four-byte character", repeat("a", 199) + grin, true},
        {"a NUL character", std::string("a\0b", 3), true},
        {"byte 0xFF", "vault\xFF", false},
        {"continuation byte alone", "\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte NUL", "\xE0\x80\x80", false},
        {"surrogate U+D800", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut-off sequence", "\xE2\x82", false},
        {"199 characters and a stray byte", repeat("a", 199) + "\xFF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_vault_id(c.id), c.valid) << c.name;
}

} // namespace
} // namespace velmora::downtime
