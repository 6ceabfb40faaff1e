// Windows URL parser: the system's IUri (CreateUri), told to keep the text
// as written. IUri decides whether the text is an address and where its
// parts begin and end; the parts are handed out as written (IUri itself
// decodes escaped unreserved characters even when told not to canonicalise),
// the scheme and host lower-cased, an international host in its ASCII form
// as the link rules compare hosts. Any thread; no COM initialisation needed.
#pragma once

#include "platform/url_parser.hpp"

namespace velmora::windows_platform {

class IUriParser final : public UrlParser {
public:
    Result<ParsedUrl> parse(std::string_view text) const override;
};

} // namespace velmora::windows_platform
