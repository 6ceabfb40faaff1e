// The origin (scheme, host, port) of a page address, for deciding which
// grants a page gets. Deliberately narrower than a general URL parser: it
// reads only the serialised form the web view reports ("scheme://authority"
// followed by anything), and anything it is not sure about has no origin, so
// such a page matches no grant. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::bridge {

struct Origin {
    std::string scheme;  // lower-case
    std::string host;    // lower-case; an IPv6 literal keeps its brackets
    // The explicit port, else the scheme's default (443 for https); nothing
    // for schemes without a default, such as the built-in content scheme.
    // So "https://h" and "https://h:443" are one origin, "https://h:8443"
    // another — as browsers see it.
    std::optional<std::uint16_t> port;

    bool operator==(const Origin&) const = default;
};

// The origin of an absolute address "scheme://[userinfo@]host[:port]" plus
// any path, query and fragment. Nothing when the address has no "//"
// authority (about:, data:, blob: — their documents never get a grant), an
// empty host, a host with characters outside letters, digits, '-', '.', '_'
// (percent-escapes and non-ASCII included: the web view reports hosts
// decoded and in their ASCII form already, so such text is not from it), or
// a port that is not a number up to 65535. '\' ends the authority as '/'
// does, so "https://evil.example\@app.velmora.example/" is evil.example's.
std::optional<Origin> origin_of(std::string_view url);

// A configured origin: as origin_of, without userinfo, and with at most one
// '/' after the authority.
std::optional<Origin> parse_origin(std::string_view origin);

} // namespace velmora::bridge
