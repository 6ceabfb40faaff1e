#include "notify/notification_text.hpp"

namespace velmora::notify {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct Decoded {
    char32_t c = 0;
    // Bytes taken: the whole sequence when valid, else the maximal subpart
    // (at least one byte) that one U+FFFD replaces.
    std::size_t length = 1;
    bool valid = false;
};

constexpr bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// The well-formed byte sequences of the Unicode Standard (table 3-7). The
// second byte's range depends on the first, which is what excludes overlong
// forms, surrogates and values above U+10FFFF.
Decoded decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    if (in(b0, 0xC2, 0xDF)) {
        need = 1;
        c = b0 & 0x1Fu;
    } else if (in(b0, 0xE0, 0xEF)) {
        need = 2;
        c = b0 & 0x0Fu;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (in(b0, 0xF0, 0xF4)) {
        need = 3;
        c = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {};  // a continuation byte or a byte that never starts one
    }

    std::size_t len = 1;
    for (; len <= need; ++len) {
        if (i + len >= s.size()) return {0, len, false};
        const auto b = static_cast<unsigned char>(s[i + len]);
        if (!in(b, lo, hi)) return {0, len, false};
        lo = 0x80;
        hi = 0xBF;
        c = (c << 6) | (b & 0x3Fu);
    }
    return {c, len, true};
}

// Only for valid UTF-8: the start of the character that ends at `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

} // namespace

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028: case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Copy valid runs whole; most texts are nothing else.
        std::size_t run = i;
        Decoded d;
        while (run < bytes.size() && (d = decode(bytes, run)).valid) run += d.length;
        out.append(bytes.substr(i, run - i));
        if (run == bytes.size()) break;
        out.append(kReplacement);
        i = run + d.length;
    }
    return out;
}

std::string trim_and_cut(std::string_view text, std::size_t max_chars) {
    const std::string valid = to_valid_utf8(text);
    const std::string_view s = valid;

    std::size_t begin = 0;
    while (begin < s.size()) {
        Decoded d = decode(s, begin);
        if (!is_white_space(d.c)) break;
        begin += d.length;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = previous_start(s, end);
        if (!is_white_space(decode(s, start).c)) break;
        end = start;
    }

    // The cut counts characters, never bytes, so a sequence is never split.
    std::size_t cut = begin;
    for (std::size_t kept = 0; cut < end && kept < max_chars; ++kept) cut += decode(s, cut).length;
    return std::string(s.substr(begin, cut - begin));
}

std::string prepare_title(std::string_view title) { return trim_and_cut(title, kMaxTitleChars); }

std::optional<std::string> prepare_body(std::optional<std::string_view> body) {
    if (!body) return std::nullopt;
    std::string prepared = trim_and_cut(*body, kMaxBodyChars);
    if (prepared.empty()) return std::nullopt;
    return prepared;
}

} // namespace velmora::notify
