// Which of a page's permission requests the user is asked about: the camera
// and the microphone, for pages of the production origin alone (scheme, host
// and port, as the command bridge tells production pages): a production
// page, and a frame of such a page that the web view asks for in the page's
// name (WebKitGTK asks in the top page's name for a frame the page lets use
// the camera; WebView2 names the frame itself, so a frame of another origin
// is refused there). Every other request, and every request of any other
// page (other hosts of the production domain, another port of its host, the
// built-in start page), is refused without asking: reading the clipboard is
// nothing the application needs (its own copy and paste need no
// permission), notifications reach the desktop through the shell's own
// command, and screen capture, location and device information are nothing
// the application needs either. A page's further automatic downloads are
// asked about whatever the page. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "bridge/url_origin.hpp"
#include "platform/web_view_host.hpp"

namespace velmora::browsing {

// `page_url` is the address the web view names the request by.
PermissionAnswer decide_permission(const bridge::Origin& production_origin, std::string_view page_url,
                                   PagePermission kind);

// For WebViewOptions::on_permission. `production_origin` is the configured
// one ("https://app.velmora.example"); one that is not an https origin asks
// about nothing.
PermissionHandler make_permission_handler(std::string_view production_origin);

} // namespace velmora::browsing
