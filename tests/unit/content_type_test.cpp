#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "content/content_type.hpp"
#include "content/sniff.hpp"

namespace velmora {
namespace {

using namespace std::string_literals;

const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
const std::string html = "\n  <!DOCTYPE html><html></html>";
const std::string bom_text = "\xEF\xBB\xBFjust some text";
const std::string junk = "no signature here";

TEST(ContentType, SniffsCommonSignatures) {
    struct Case { std::string bytes; std::optional<std::string> type; };
    const Case cases[] = {
        {png, "image/png"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"GIF87a..", "image/gif"},
        {"GIF89a..", "image/gif"},
        {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},
        {"\0\0\x01\0\x01\0"s, "image/vnd.microsoft.icon"},
        {"%PDF-1.7", "application/pdf"},
        {"PK\x03\x04", "application/zip"},
        {"wOFF\0\x01"s, "font/woff"},
        {"wOF2\0\x01"s, "font/woff2"},
        {html, "text/html"},
        {"<HtMl lang=en>", "text/html"},
        {"\t<body>", "text/html"},
        {"<script src=x>", "text/html"},
        {"<!-- note -->", "text/html"},
        {"<bodyguard>", std::nullopt},  // the tag must end where the word does
        {"<?xml version=\"1.0\"?>", "text/xml"},
        {bom_text, "text/plain"},
        {"\x89PNG", std::nullopt},  // too short to be sure
        {junk, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> got = sniff_content_type(c.bytes);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.type)
            << c.bytes;
    }
}

TEST(ContentType, SuffixThenSignatureThenSuffixFallback) {
    struct Case { std::string bytes; std::string name; std::string type; };
    const Case cases[] = {
        // Fixed types ignore the bytes, whatever the case of the suffix.
        {png, "a.css", "text/css"},
        {junk, "a.LESS", "text/css"},
        {junk, "a.sass", "text/css"},
        {junk, "a.styl", "text/css"},
        {junk, "a.csv", "text/csv"},
        {png, "a.html", "text/html"},
        {html, "START.JS", "text/javascript"},
        {junk, "a.mjs", "text/javascript"},
        {junk, "a.json", "application/json"},
        {junk, "a.jsonld", "application/ld+json"},
        {junk, "a.svg", "image/svg+xml"},
        {png, "a.txt", "text/plain"},
        // Otherwise the signature decides...
        {png, "icon.png", "image/png"},
        {png, "icon", "image/png"},
        {png, "x.bin", "image/png"},
        {html, "patients/12", "text/html"},
        {"PK\x03\x04", "v1.2/data", "application/zip"},
        // ...then the suffix, with "text/html" for anything else.
        {junk, "x.bin", "application/octet-stream"},
        {junk, "x.ICO", "image/vnd.microsoft.icon"},
        {junk, "x.mp4", "video/mp4"},
        {junk, "x.rtf", "application/rtf"},
        {junk, "icon.png", "text/html"},
        {junk, "noext", "text/html"},
        {"", "", "text/html"},
        // Plain text never wins over the suffix.
        {bom_text, "x.bin", "application/octet-stream"},
        {bom_text, "notes", "text/html"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type(c.bytes, c.name), c.type) << c.name;
}

} // namespace
} // namespace velmora
