// A page's origin and site as WebKit reads its address: the origin keeps the
// user's answers, the site names the page in a prompt. Main thread.
#pragma once

#include <string>

namespace velmora::linux_platform {

// "https://app.velmora.example"; empty for an address without an origin.
std::string page_origin(const std::string& uri);

// "app.velmora.example", as the user reads it: the host, and the port when
// the address names one ("localhost:47443"); `uri` itself when it has no
// host.
std::string page_site(const std::string& uri);

} // namespace velmora::linux_platform
