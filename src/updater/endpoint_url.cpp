#include "updater/endpoint_url.hpp"

#include <array>
#include <utility>

namespace velmora::updater {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_escaped(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

bool outside_printable_ascii(unsigned char c) { return c < 0x20 || c > 0x7E; }

// The characters each part of an address carries only percent-encoded, as
// browsers and the URL standard encode them.
bool escaped_in_fragment(unsigned char c) {
    return outside_printable_ascii(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool escaped_in_query(unsigned char c) {
    return outside_printable_ascii(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}
bool escaped_in_path(unsigned char c) {
    return (escaped_in_query(c) && c != '\'') || c == '?' || c == '`' || c == '{' || c == '}';
}
bool escaped_in_userinfo(unsigned char c) {
    return escaped_in_path(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
           c == '\\' || c == ']' || c == '^' || c == '|';
}

template <typename Rule>
std::string escape(std::string_view text, Rule escaped) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (escaped(c))
            append_escaped(out, c);
        else
            out += ch;
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<int> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

std::string normalized_url(const ParsedUrl& url) {
    std::string out = lower(url.scheme) + ":";
    const bool special = default_port(url.scheme).has_value() || url.scheme == "file";
    if (url.host || special) {
        out += "//";
        if (url.userinfo && !url.userinfo->empty()) out += escape(*url.userinfo, escaped_in_userinfo) + "@";
        out += url.host.value_or("");
        if (url.port && url.port != default_port(url.scheme)) out += ":" + std::to_string(*url.port);
    }
    out += (special && url.path.empty()) ? std::string("/") : escape(url.path, escaped_in_path);
    if (url.query) out += "?" + escape(*url.query, escaped_in_query);
    if (url.fragment) out += "#" + escape(*url.fragment, escaped_in_fragment);
    return out;
}

std::string encode_version(std::string_view text) {
    return escape(text, [](unsigned char c) { return outside_printable_ascii(c) || c == '+'; });
}

Result<std::string> endpoint_url(std::string_view endpoint, const SemVer& current, const BuildMark& mark,
                                 const UrlParser& parser) {
    auto parsed = parser.parse(endpoint);
    if (!parsed) return std::unexpected(parsed.error());
    std::string url = normalized_url(*parsed);
    const std::string version = encode_version(current.text());
    const std::string bundle_type = mark.bundle_type();
    const std::array<std::pair<std::string_view, std::string_view>, 8> placeholders = {{
        {"%7B%7Bcurrent_version%7D%7D", version},
        {"%7B%7Btarget%7D%7D", mark.target},
        {"%7B%7Barch%7D%7D", mark.arch},
        {"%7B%7Bbundle_type%7D%7D", bundle_type},
        {"{{current_version}}", version},
        {"{{target}}", mark.target},
        {"{{arch}}", mark.arch},
        {"{{bundle_type}}", bundle_type},
    }};
    for (const auto& [name, value] : placeholders) replace_all(url, name, value);
    auto checked = parser.parse(url);
    if (!checked) return std::unexpected(checked.error());
    return url;
}

} // namespace velmora::updater
