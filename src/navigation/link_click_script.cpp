#include "navigation/link_click_script.hpp"

namespace velmora::navigation {

// Defined in the source generated from page/link_click.js.
extern const unsigned char kLinkClickScript[];
extern const unsigned long kLinkClickScriptSize;

std::string_view link_click_script() {
    return {reinterpret_cast<const char*>(kLinkClickScript), kLinkClickScriptSize};
}

} // namespace velmora::navigation
