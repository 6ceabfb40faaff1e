// The built-in pages a window is sent to when its page cannot be shown, as
// addresses relative to the built-in content origin, made from the window's
// start address ("index.html", or "index.html?target=..." for development):
// whatever its query says (the development target) stays, so that each page
// leads back to the same place the start page would. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora::recovery {

// The start page's own file, and the built-in "stopped working" page.
inline constexpr std::string_view kStartPage = "index.html";
inline constexpr std::string_view kStoppedPage = "stopped.html";

// The query parameter that opens the start page in its offline state; the
// start page (dist/start.js) reads it.
inline constexpr std::string_view kOfflineParameter = "offline=1";

// The start address with the offline parameter added to its query.
std::string offline_start_address(std::string_view start_address);

// The "stopped working" page with the start address's query, which its
// button hands back to the start page.
std::string stopped_page_address(std::string_view start_address);

} // namespace velmora::recovery
