/*
 * Turns a configured endpoint into the address to request. endpoint_url parses the text, lets
 * normalized_url write it back in one canonical spelling, fills the placeholders in by plain text
 * replacement and parses the result once more. Normalising comes first because it fixes how a
 * placeholder looks: braces in the path become %7B and %7D, while those in the query stay. The
 * escaping helpers share one loop, escape, and differ only in the rule passed to it.
 */
#include "updater/endpoint_url.hpp"

#include <algorithm>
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
    // '%' is in none of these sets, so an escape already in the text is not encoded a second time:
    // "%20" stays "%20" and does not become "%2520".
    return outside_printable_ascii(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool escaped_in_query(unsigned char c) {
    return outside_printable_ascii(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}
bool escaped_in_path(unsigned char c) {
    // Builds on the query set but takes the apostrophe out again, so "it's" stays as it is in a
    // path and becomes "it%27s" in a query.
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

// The search resumes behind the inserted value, so a value that contains the searched text is not
// expanded again and the loop ends.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// A host as the parser gives it, decoded: a bracketed address, or a name
// without the code points the URL standard forbids in a domain (a '/', '@',
// '%', white space or a control character that was percent-encoded in the
// text would change what the written-back address means).
bool plain_host(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        });
    // ':' is refused here because the port is kept apart from the host; only a bracketed address
    // may hold colons.
    constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
    return !host.empty() && std::none_of(host.begin(), host.end(), [&](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F || kForbidden.find(c) != std::string_view::npos;
    });
}

std::string normalized_userinfo(std::string_view userinfo) {
    // The user name and the password each encoded; the ':' between them stays.
    auto colon = userinfo.find(':');
    // Only the first ':' separates name and password. Later ones belong to the password and are
    // encoded: "a:b:c" becomes "a:b%3Ac".
    if (colon == std::string_view::npos) return escape(userinfo, escaped_in_userinfo);
    return escape(userinfo.substr(0, colon), escaped_in_userinfo) + ":" +
           escape(userinfo.substr(colon + 1), escaped_in_userinfo);
}

} // namespace

Result<std::string> normalized_url(const ParsedUrl& url) {
    if (url.host && !plain_host(*url.host)) return fail("the address's host is not a plain host name");
    std::string out = lower(url.scheme) + ":";
    const bool special = default_port(url.scheme).has_value() || url.scheme == "file";
    if (url.host || special) {
        out += "//";
        if (url.userinfo && !url.userinfo->empty()) out += normalized_userinfo(*url.userinfo) + "@";
        out += url.host.value_or("");
        // For https, 443 is dropped and 8443 kept. A scheme without a default compares against
        // nullopt, so a port that is given is always written.
        if (url.port && url.port != default_port(url.scheme)) out += ":" + std::to_string(*url.port);
    }
    out += (special && url.path.empty()) ? std::string("/") : escape(url.path, escaped_in_path);
    if (url.query) out += "?" + escape(*url.query, escaped_in_query);
    if (url.fragment) out += "#" + escape(*url.fragment, escaped_in_fragment);
    return out;
}

std::string encode_version(std::string_view text) {
    // '+' is encoded because form-style query decoding reads a bare '+' as a space, which would
    // garble a version's build part.
    return escape(text, [](unsigned char c) { return outside_printable_ascii(c) || c == '+'; });
}

Result<std::string> endpoint_url(std::string_view endpoint, const SemVer& current, const BuildMark& mark,
                                 const UrlParser& parser) {
    auto parsed = parser.parse(endpoint);
    if (!parsed) return std::unexpected(parsed.error());
    auto normalized = normalized_url(*parsed);
    if (!normalized) return std::unexpected(normalized.error());
    std::string url = std::move(*normalized);
    // The version and the bundle type need named strings: the placeholder table holds only views,
    // which would dangle if they pointed at temporaries.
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
    // The values went in as text after the first parse, so the finished address is parsed again.
    // Only success matters here; the text itself is returned, not the parsed form.
    auto checked = parser.parse(url);
    if (!checked) return std::unexpected(checked.error());
    return url;
}

} // namespace velmora::updater
