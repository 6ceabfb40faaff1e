// How a page's notification texts are prepared: Unicode White_Space trimmed
// at both ends, then a cut after 120 (title) or 240 (body) scalar values, on
// any bytes a caller may hand over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify/notification_text.hpp"

namespace velmora::notify {
namespace {

// Tables pair raw input bytes with the exact bytes expected from prepare_title, prepare_body and
// to_valid_utf8. The first two trim, cut and repair a text in one call, and the last is tested
// alone for the repair. Non-ASCII text is written as byte escapes, so the expectations do not hang
// on the encoding of the source.
const std::string kFffd = "\xEF\xBF\xBD";
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes

// Takes a string, not a char, so that a multi-byte character can be repeated; n counts copies, not
// bytes.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Every White_Space character, in UTF-8.
const std::vector<std::string> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

struct TitleCase {
    const char* name;
    std::string input;
    std::string shown;
};

TEST(NotificationText, TitleIsTrimmedThenCut) {
    // All the listed spaces in one run, put on both sides of a letter below; a single one missing
    // from the trimmer's set would stop the trim there and show in the result.
    const std::string all_spaces = [] {
        std::string s;
        for (const auto& w : kWhiteSpace) s += w;
        return s;
    }();
    // The limit counts scalar values, not bytes: 120 emoji are 480 bytes and pass whole. Trimming
    // comes before the cut and is not repeated: 119 letters, a space and "e" are 121 characters,
    // and the cut leaves the space at the end. The text with a NUL needs its explicit length of 5,
    // since a plain literal would end at the NUL, and its literal is split so that the "a" is not
    // read as part of the hex escape.
    const std::vector<TitleCase> cases = {
        {"two spaces each side", "  Lab results  ready  ", "Lab results  ready"},
        {"121 characters keep the first 120", repeat("a", 120) + "b", repeat("a", 120)},
        {"130 with 10 leading spaces is whole", repeat(" ", 10) + repeat("c", 120), repeat("c", 120)},
        {"the kept text is not trimmed again", repeat("d", 119) + " e", repeat("d", 119) + " "},
        {"no ellipsis is added", repeat("x", 500), repeat("x", 120)},
        {"only spaces and line breaks", "  \r\n\t \n  ", ""},
        {"every White_Space character", all_spaces + "T" + all_spaces, "T"},
        {"ideographic, no-break and line-separator spaces", "\xE3\x80\x80\xC2\xA0Hi\xE2\x80\xA8", "Hi"},
        // Look like spaces, but are not White_Space.
        {"zero-width space, BOM, Mongolian vowel separator are kept",
         "\xE2\x80\x8Bx\xEF\xBB\xBF\xE1\xA0\x8E", "\xE2\x80\x8Bx\xEF\xBB\xBF\xE1\xA0\x8E"},
        {"120 four-byte emoji are kept whole", repeat(kEmoji, 120), repeat(kEmoji, 120)},
        {"121 emoji keep 120", repeat(kEmoji, 121), repeat(kEmoji, 120)},
        {"a two-byte character at the cut is kept whole", repeat("a", 119) + "\xC3\xA9z", repeat("a", 119) + "\xC3\xA9"},
        {"a three-byte character past the cut is left out", repeat("a", 120) + "\xE2\x82\xAC", repeat("a", 120)},
        // Controls that are not White_Space are the text's own; the
        // transports decide how to carry them.
        {"inner and outer non-space controls stay", std::string("\x01" "a\0b\x7F", 5), std::string("\x01" "a\0b\x7F", 5)},
        {"ill-formed bytes become U+FFFD, never white space", "  \xFF  ", kFffd},
        {"each U+FFFD counts as one character", repeat("a", 119) + "\xFF\xFE", repeat("a", 119) + kFffd},
        {"1 MB of text keeps 120 characters", repeat("y", 1 << 20), repeat("y", 120)},
        {"1 MB of ill-formed bytes", repeat("\x80", 1 << 20), repeat(kFffd, 120)},
        {"1 MB of white space is blank", repeat("\xE3\x80\x80", 1 << 18) + repeat(" ", 1 << 20), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(prepare_title(c.input), c.shown) << c.name;
}

// A blank body becomes nullopt, where a blank title becomes an empty string, so callers test the
// two differently.
TEST(NotificationText, BodyIsCutAt240AndBlankMeansNone) {
    EXPECT_EQ(prepare_body(std::nullopt), std::nullopt);
    EXPECT_EQ(prepare_body(""), std::nullopt);
    EXPECT_EQ(prepare_body(" \n\xE3\x80\x80\t"), std::nullopt);
    EXPECT_EQ(prepare_body("  Your lab results are ready. "), "Your lab results are ready.");
    EXPECT_EQ(prepare_body(repeat("b", 300)), repeat("b", 240));
    // Trim and count together: the 10 spaces use up none of the limit, so 240 of the 250 emoji
    // remain, which is 960 bytes.
    EXPECT_EQ(prepare_body(repeat(" ", 10) + repeat(kEmoji, 250)), repeat(kEmoji, 240));
    EXPECT_EQ(prepare_body(repeat("z", 1 << 20)), repeat("z", 240));
}

struct Utf8Case {
    const char* name;
    std::string input;
    std::string output;
};

// One U+FFFD per maximal subpart, as the Unicode Standard recommends and
// browsers do; valid text passes unchanged.
TEST(NotificationText, IllFormedUtf8IsReplacedPerMaximalSubpart) {
    // A maximal subpart is the longest run that could still begin a valid sequence. F0 9F 98 is
    // such a run, so its three bytes give one replacement. A0 may not follow ED, so ED stands
    // alone and the two bytes after it are strays: three replacements. The byte that breaks a
    // sequence is read again on its own, which is why 0x28 survives as "(" after E2.
    const std::vector<Utf8Case> cases = {
        {"valid text of every length", "a\xC3\xA9\xE2\x82\xAC" + kEmoji, "a\xC3\xA9\xE2\x82\xAC" + kEmoji},
        {"highest scalar and U+FFFF are valid", "\xF4\x8F\xBF\xBF\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF\xEF\xBF\xBF"},
        {"stray continuation byte", "a\x80" "b", "a" + kFffd + "b"},
        {"byte that never starts a sequence", "\xFF", kFffd},
        {"truncated two-byte at the end", "ab\xC3", "ab" + kFffd},
        {"truncated three-byte before ASCII", "\xE2\x82" "A", kFffd + "A"},
        {"truncated emoji is one replacement", "\xF0\x9F\x98" "!", kFffd + "!"},
        {"encoded surrogate (CESU/WTF-8)", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        {"overlong slash", "\xC0\xAF", kFffd + kFffd},
        {"overlong three-byte", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        {"broken sequence then a valid one", "\xE2\x28\xC3\xA9", kFffd + "(\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.input), c.output) << c.name;
}

} // namespace
} // namespace velmora::notify
