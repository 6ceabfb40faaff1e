/*
 * Splits an address by hand into scheme, host and port, and refuses text that does not fit instead
 * of repairing it. One pass in split does the parsing for both public functions: origin_of keeps
 * only the origin, while parse_origin also looks at the userinfo flag and the unparsed rest.
 * Scheme and host are lowered before they are stored and the default port is filled in, so equal
 * origins compare equal member by member.
 */
#include "bridge/url_origin.hpp"

namespace velmora::bridge {
namespace {

// These compare plain ASCII ranges, so the result does not change with the process locale as the
// <cctype> functions' can.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool valid_name_host(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_')) return false;
    return true;
}

bool valid_ipv6_literal(std::string_view host) {
    // "[...]" with hex digits, ':' and '.' (an embedded IPv4 tail) inside.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
        if (!(is_hex(c) || c == ':' || c == '.')) return false;
    return true;
}

struct Split {
    Origin origin;
    bool has_userinfo = false;
    // A view into the caller's text, valid only as long as that text; the origin owns its strings.
    std::string_view rest;  // from the end of the authority on
};

std::optional<Split> split(std::string_view url) {
    std::size_t i = 0;
    if (url.empty() || !is_alpha(url[0])) return std::nullopt;
    while (i < url.size() && (is_alpha(url[i]) || is_digit(url[i]) || url[i] == '+' ||
                              url[i] == '-' || url[i] == '.'))
        ++i;
    // The scan stops at the first character no scheme may hold, so "about:blank" stops at ':' and
    // fails here for want of "//".
    if (url.substr(i, 3) != "://") return std::nullopt;
    Split out;
    out.origin.scheme = lowered(url.substr(0, i));

    std::string_view after = url.substr(i + 3);
    std::size_t end = after.find_first_of("/\\?#");
    if (end == std::string_view::npos) end = after.size();
    std::string_view authority = after.substr(0, end);
    out.rest = after.substr(end);

    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        out.has_userinfo = true;
        authority.remove_prefix(at + 1);
    }

    std::string_view host;
    std::string_view port;
    bool has_port = false;
    // A bracketed host holds colons itself, so its end is found by ']' first: "[::1]:8080" gives
    // host "[::1]" and port "8080".
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view tail = authority.substr(close + 1);
        if (!tail.empty()) {
            if (tail.front() != ':') return std::nullopt;
            has_port = true;
            port = tail.substr(1);
        }
        if (!valid_ipv6_literal(host)) return std::nullopt;
    } else {
        std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            has_port = true;
            port = authority.substr(colon + 1);
        }
        if (!valid_name_host(host)) return std::nullopt;
    }
    out.origin.host = lowered(host);

    // "host:" with nothing after the colon means the default port.
    if (has_port && !port.empty()) {
        std::uint32_t value = 0;
        for (char c : port) {
            if (!is_digit(c)) return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            // Checked after each digit, so the value never exceeds 655359 and cannot overflow 32
            // bits, however long the port is.
            if (value > 65535) return std::nullopt;
        }
        out.origin.port = static_cast<std::uint16_t>(value);
    } else {
        out.origin.port = default_port(out.origin.scheme);
    }
    return out;
}

} // namespace

std::optional<Origin> origin_of(std::string_view url) {
    auto parts = split(url);
    if (!parts) return std::nullopt;
    return std::move(parts->origin);
}

std::optional<Origin> parse_origin(std::string_view origin) {
    auto parts = split(origin);
    if (!parts || parts->has_userinfo || !(parts->rest.empty() || parts->rest == "/"))
        return std::nullopt;
    return std::move(parts->origin);
}

} // namespace velmora::bridge
