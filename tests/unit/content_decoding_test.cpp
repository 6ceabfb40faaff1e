#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "content/asset_table.hpp"
#include "content/brotli.hpp"
#include "content/text_decoding.hpp"
#include "content_test_support.hpp"

namespace velmora {
namespace {

using namespace std::string_literals;
using content_test::brotli_stored;

// The three UTF-8 bytes of U+FFFD, the replacement character.
const std::string fffd = "\xEF\xBF\xBD";

// Decoding makes a single pass. In `%%41` the first '%' is not followed by two hex digits and
// stays, then `%41` becomes 'A', giving `%A`.
TEST(ContentDecoding, PercentDecodingKeepsInvalidEscapesLiteral) {
    struct Case { std::string in; std::string out; };
    // The `s` suffix keeps the NUL: a plain "\0" literal would convert to an empty string.
    const Case cases[] = {
        {"/start%2Ejs", "/start.js"},
        {"%2e%2E", ".."},
        {"a%20b", "a b"},
        {"%", "%"},
        {"a%", "a%"},
        {"%4", "%4"},
        {"%4g", "%4g"},
        {"%zz41", "%zz41"},
        {"%%41", "%A"},
        {"%00", "\0"s},
        {"%FF%fe", "\xFF\xFE"},
        {"%2F%5C", "/\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(ContentDecoding, InvalidUtf8BecomesReplacementCharacters) {
    struct Case { std::string in; std::string out; };
    // The literal before "A" is split because 'A' is a hex digit and would otherwise be read as
    // part of the `\x82` escape.
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xFF", fffd},
        {"\x80x", fffd + "x"},
        // A truncated sequence is one unit; decoding resumes at the byte
        // that broke it.
        {"\xE2\x82", fffd},
        {"\xE2\x82" "A", fffd + "A"},
        {"\xF0\x9F\x98", fffd},
        // Overlong forms, surrogates and code points beyond U+10FFFF are
        // refused at their first continuation byte.
        {"\xC0\xAF", fffd + fffd},
        {"\xE0\x80\xAF", fffd + fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"a\0b"s, "a\0b"s},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(ContentDecoding, BrotliExpandsWholeStreamsOnly) {
    const std::string text = "<!DOCTYPE html><title>x</title>";
    EXPECT_EQ(expand_brotli(brotli_stored(text)), text);
    // An empty text is a valid result and differs from the nullopt that an empty stream gives
    // below.
    EXPECT_EQ(expand_brotli(brotli_stored("")), "");

    const std::string stream = brotli_stored(text);
    // The byte cut off is the closing empty meta-block. All of the text is already there, but the
    // stream never says that it ends, so it is refused.
    EXPECT_EQ(expand_brotli(stream.substr(0, stream.size() - 1)), std::nullopt) << "truncated";
    EXPECT_EQ(expand_brotli(stream + "x"), std::nullopt) << "bytes after the end";
    EXPECT_EQ(expand_brotli(""), std::nullopt);
    EXPECT_EQ(expand_brotli("not brotli at all"), std::nullopt);
}

TEST(ContentDecoding, BuiltinTableHoldsTheStartPageCompressed) {
    const AssetTable& table = builtin_assets();
    for (const char* key : {"/index.html", "/start.js", "/start.css", "/icon.png", "/stopped.html", "/stopped.js"}) {
        ASSERT_TRUE(table.assets.contains(key)) << key;
        EXPECT_TRUE(lookup_asset(table, key).has_value()) << key;
    }
    EXPECT_EQ(lookup_asset(table, "/missing.css"), std::nullopt);
    EXPECT_TRUE(lookup_asset(table, "/icon.png")->starts_with("\x89PNG\r\n\x1A\n"));
    // Brotli at its highest quality shrinks the text files.
    EXPECT_LT(table.assets.at("/index.html").size(), lookup_asset(table, "/index.html")->size());
}

TEST(ContentDecoding, BuiltinHashesCoverTheScriptsAndThePages) {
    const AssetTable& table = builtin_assets();
    // The start page's script and the stopped page's, in key order.
    ASSERT_EQ(table.global_hashes.size(), 2u);
    for (const CspHash& h : table.global_hashes) {
        EXPECT_EQ(h.target, HashTarget::Script);
        // 'sha256-' + 44 characters of padded standard Base64 + "'".
        ASSERT_EQ(h.source.size(), 53u) << h.source;
        EXPECT_TRUE(h.source.starts_with("'sha256-")) << h.source;
        EXPECT_TRUE(h.source.ends_with("='")) << h.source;
        for (char c : h.source.substr(8, 43))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')
                << h.source;
    }
    EXPECT_NE(table.global_hashes[0].source, table.global_hashes[1].source);

    for (const char* page : {"/index.html", "/stopped.html"}) {
        ASSERT_TRUE(table.document_hashes.contains(page)) << page;
        EXPECT_TRUE(table.document_hashes.at(page).empty()) << page;
        EXPECT_EQ(lookup_hashes(table, page).size(), 2u) << page;
    }
}

} // namespace
} // namespace velmora
