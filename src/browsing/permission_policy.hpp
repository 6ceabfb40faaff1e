// Which of a page's permission requests the user is asked about: the camera,
// the microphone and reading the clipboard, for pages of the production
// domain and its subdomains over https: a production page, and a frame of
// such a page that the web view asks for (WebKitGTK asks in the top page's
// name for a frame the page lets use the camera; WebView2 names the frame
// itself). Every
// other request, and every request of any other page (the built-in start page
// included), is refused without asking: notifications reach the desktop
// through the shell's own command, and screen capture, location and device
// information are nothing the application needs. Pure over the UrlParser
// port; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/url_parser.hpp"
#include "platform/web_view_host.hpp"

namespace velmora::browsing {

PermissionAnswer decide_permission(std::string_view production_domain, const ParsedUrl& page, PagePermission kind);

// For WebViewOptions::on_permission: parses the page's address and decides;
// an address the parser refuses is denied. `parser` must outlive the handler.
PermissionHandler make_permission_handler(std::string production_domain, const UrlParser& parser);

} // namespace velmora::browsing
