#include "content/sniff.hpp"

#include <array>

namespace velmora {
namespace {

struct Signature {
    std::string_view prefix;
    std::string_view type;
};

using namespace std::string_view_literals;

// Fixed prefixes. Those that are short or common in other data are still
// safe here, because the content type asks the sniffer only for names whose
// suffix did not decide the type.
constexpr std::array signatures{
    Signature{"\x89PNG\r\n\x1A\n"sv, "image/png"sv},
    Signature{"\xFF\xD8\xFF"sv, "image/jpeg"sv},
    Signature{"GIF87a"sv, "image/gif"sv},
    Signature{"GIF89a"sv, "image/gif"sv},
    Signature{"\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"sv},
    Signature{"%PDF-"sv, "application/pdf"sv},
    Signature{"PK\x03\x04"sv, "application/zip"sv},
    Signature{"PK\x05\x06"sv, "application/zip"sv},  // empty archive
    Signature{"\x1F\x8B\x08"sv, "application/gzip"sv},
    Signature{"\x00" "asm"sv, "application/wasm"sv},
    Signature{"wOFF"sv, "font/woff"sv},
    Signature{"wOF2"sv, "font/woff2"sv},
    Signature{"OTTO"sv, "font/otf"sv},
    Signature{"\xEF\xBB\xBF"sv, "text/plain"sv},  // UTF-8 byte-order mark
    Signature{"\xFE\xFF"sv, "text/plain"sv},      // UTF-16BE
    Signature{"\xFF\xFE"sv, "text/plain"sv},      // UTF-16LE
};

// Tags that open an HTML document; each must be followed by a space or
// '>' so that "<bodyguard" or "<a1" are not taken for HTML.
constexpr std::array html_openings{
    "<!doctype html"sv, "<html"sv,  "<head"sv,  "<script"sv, "<iframe"sv, "<h1"sv,
    "<div"sv,           "<font"sv,  "<table"sv, "<a"sv,      "<style"sv,  "<title"sv,
    "<b"sv,             "<body"sv,  "<br"sv,    "<p"sv,      "<!--"sv,
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_nocase(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i)
        if (lower(text[i]) != lower_prefix[i]) return false;
    return true;
}

std::optional<std::string_view> sniff_markup(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size() && is_space(bytes[start])) ++start;
    std::string_view text = bytes.substr(start);
    for (std::string_view opening : html_openings) {
        if (starts_with_nocase(text, opening) && text.size() > opening.size() &&
            (text[opening.size()] == ' ' || text[opening.size()] == '>'))
            return "text/html";
    }
    if (text.starts_with("<?xml")) return "text/xml";
    return std::nullopt;
}

} // namespace

std::optional<std::string_view> sniff_content_type(std::string_view bytes) {
    for (const Signature& s : signatures)
        if (bytes.starts_with(s.prefix)) return s.type;
    // RIFF container whose form type says WebP.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    return sniff_markup(bytes);
}

} // namespace velmora
