// Recognises common file formats by their leading bytes. Any thread.
#pragma once

#include <optional>
#include <string_view>

namespace velmora {

// The media type of `bytes` when their start matches a known signature:
// images (PNG, JPEG, GIF, WebP, ICO), PDF, ZIP, gzip, WebAssembly, fonts
// (WOFF, WOFF2, OpenType), HTML and XML documents, and text that starts
// with a Unicode byte-order mark ("text/plain"). Nothing otherwise.
std::optional<std::string_view> sniff_content_type(std::string_view bytes);

} // namespace velmora
