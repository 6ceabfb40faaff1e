#include "content/content_type.hpp"

#include <array>

#include "content/sniff.hpp"

namespace velmora {
namespace {

struct SuffixType {
    std::string_view suffix;
    std::string_view type;
};

// Types that hold whatever the bytes look like: text formats a sniffer
// cannot tell apart.
constexpr std::array fixed_types{
    SuffixType{"css", "text/css"},
    SuffixType{"less", "text/css"},
    SuffixType{"sass", "text/css"},
    SuffixType{"styl", "text/css"},
    SuffixType{"csv", "text/csv"},
    SuffixType{"html", "text/html"},
    SuffixType{"js", "text/javascript"},
    SuffixType{"mjs", "text/javascript"},
    SuffixType{"json", "application/json"},
    SuffixType{"jsonld", "application/ld+json"},
    SuffixType{"svg", "image/svg+xml"},
    SuffixType{"txt", "text/plain"},
};

// Used when the sniffer does not know the bytes.
constexpr std::array fallback_types{
    SuffixType{"bin", "application/octet-stream"},
    SuffixType{"ico", "image/vnd.microsoft.icon"},
    SuffixType{"mp4", "video/mp4"},
    SuffixType{"rtf", "application/rtf"},
};

constexpr std::string_view default_type = "text/html";

} // namespace

std::string content_type(std::string_view bytes, std::string_view name) {
    std::size_t dot = name.rfind('.');
    std::string suffix(dot == std::string_view::npos ? name : name.substr(dot + 1));
    for (char& c : suffix)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    for (const SuffixType& t : fixed_types)
        if (suffix == t.suffix) return std::string(t.type);
    // A byte-order mark alone says nothing about the format of the text.
    if (auto sniffed = sniff_content_type(bytes); sniffed && *sniffed != "text/plain")
        return std::string(*sniffed);
    for (const SuffixType& t : fallback_types)
        if (suffix == t.suffix) return std::string(t.type);
    return std::string(default_type);
}

} // namespace velmora
