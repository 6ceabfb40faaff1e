#include "browsing/download_name.hpp"

#include <cstdint>

#include "core/utf8.hpp"

namespace velmora::browsing {
namespace {

constexpr std::string_view kFallbackName = "download";
// An extension longer than this, or holding a space, is taken for part of
// the name ("v1.2 final notes").
constexpr std::size_t kMaxExtensionBytes = 16;

// The code point that starts at `text[i]` (valid UTF-8), and its length.
std::pair<std::uint32_t, std::size_t> decode(std::string_view text, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + k])); };
    const std::uint32_t lead = b(0);
    if (lead < 0x80) return {lead, 1};
    if (lead < 0xE0) return {((lead & 0x1F) << 6) | (b(1) & 0x3F), 2};
    if (lead < 0xF0) return {((lead & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
    return {((lead & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
}

bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Embeddings, overrides and isolates, and the marks that steer them.
bool reorders_text(std::uint32_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_space(std::uint32_t c) {
    return c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Where the extension starts: the last dot, and the one before it for a
// compressed tar archive; npos when there is none.
std::size_t extension_start(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    std::string_view ext = name.substr(dot);
    if (ext.size() > kMaxExtensionBytes || ext.find(' ') != std::string_view::npos) return std::string_view::npos;
    std::size_t before = name.rfind('.', dot - 1);
    if (before != std::string_view::npos && before != 0 && name.substr(before, dot - before) == ".tar") return before;
    return dot;
}

// The longest prefix of `text` of at most `bytes` bytes that ends at a
// character boundary.
std::string_view cut(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

} // namespace

std::string safe_download_name(std::string_view suggested) {
    const std::string valid = utf8_lossy(suggested);
    std::string_view last = valid;
    if (std::size_t slash = last.find_last_of("/\\"); slash != std::string_view::npos)
        last.remove_prefix(slash + 1);

    // Characters kept, with the positions of the first and last that is not
    // white space.
    std::string kept;
    for (std::size_t i = 0; i < last.size();) {
        auto [c, len] = decode(last, i);
        if (!is_control(c) && !reorders_text(c)) kept.append(last.substr(i, len));
        i += len;
    }
    std::size_t begin = 0;
    std::size_t end = kept.size();
    for (;;) {
        if (begin < end && kept[begin] == '.') {
            ++begin;
            continue;
        }
        if (begin < end) {
            auto [c, len] = decode(kept, begin);
            if (is_space(c)) {
                begin += len;
                continue;
            }
        }
        break;
    }
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(kept[start]) & 0xC0) == 0x80) --start;
        if (!is_space(decode(kept, start).first)) break;
        end = start;
    }
    std::string_view name = std::string_view(kept).substr(begin, end - begin);
    if (name.empty()) return std::string(kFallbackName);
    if (name.size() <= kMaxDownloadNameBytes) return std::string(name);

    const std::size_t ext_at = extension_start(name);
    const std::string_view ext = ext_at == std::string_view::npos ? std::string_view() : name.substr(ext_at);
    const std::string_view stem = ext_at == std::string_view::npos ? name : name.substr(0, ext_at);
    return std::string(cut(stem, kMaxDownloadNameBytes - ext.size())) + std::string(ext);
}

std::string numbered_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const std::size_t ext_at = extension_start(name);
    const std::string suffix = " (" + std::to_string(n) + ")";
    if (ext_at == std::string_view::npos) return std::string(name) + suffix;
    return std::string(name.substr(0, ext_at)) + suffix + std::string(name.substr(ext_at));
}

} // namespace velmora::browsing
