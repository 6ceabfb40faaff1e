// Splits an address into the parts the link rules look at, with a real URL
// parser of the platform, so that feature code never takes an address apart
// by hand. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace velmora {

struct ParsedUrl {
    // Lower-case, without the colon ("https", "mailto").
    std::string scheme;
    // Lower-case, without the port; an IPv6 address in brackets ("[::1]").
    // Nothing when the address has no authority ("mailto:", "data:", "about:").
    std::optional<std::string> host;
    // The remaining parts exactly as written (percent-escapes kept, nothing
    // added): user information before the '@', the port when one is
    // written, the path (empty when there is none), the query after the '?'
    // and the fragment after the '#', each absent when its delimiter is.
    std::optional<std::string> userinfo;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    // The address exactly as it was given.
    std::string text;
};

class UrlParser {
public:
    virtual ~UrlParser() = default;

    // Fails for text that is not an absolute address (empty, relative, or with
    // a character no address may hold); the error says why, without the text.
    virtual Result<ParsedUrl> parse(std::string_view text) const = 0;
};

} // namespace velmora
