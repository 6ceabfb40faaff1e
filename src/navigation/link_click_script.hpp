// The link-click script (page/link_click.js), compiled in at build time. The
// shell adds it at document start to the main window's documents. Any thread.
#pragma once

#include <string_view>

namespace velmora::navigation {

std::string_view link_click_script();

} // namespace velmora::navigation
