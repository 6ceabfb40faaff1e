// Linux URL parser: GLib's GUri (RFC 3986). The addresses the web view hands
// over are already in the web's normalised form (the engine parsed them), so
// GUri only has to split them; hosts are lower-cased here because GUri keeps
// them as written. Any thread.
#pragma once

#include "platform/url_parser.hpp"

namespace velmora::linux_platform {

class GUriParser final : public UrlParser {
public:
    Result<ParsedUrl> parse(std::string_view text) const override;
};

} // namespace velmora::linux_platform
