// How a shell window's view draws: its built-in pages (the start page)
// without WebKit's GPU compositor, everything else as WebKit does by default.
//
// The compositor (GL in the web process and the window, Skia's GPU painting)
// is what a page with layers, animations and video wants; a static card does
// not need it, and on a machine without a GPU it is Mesa's software GL: at
// start it compiled shaders and painted the start page on worker threads
// while the live application's first page waited to commit (some 20 ms), and
// the web process kept some 70 MiB for it (here, under Xvfb), most of which
// stayed once the live application had loaded in the same process. Main
// thread.
#pragma once

#include <webkit2/webkit2.h>

namespace velmora::linux_platform {

// Before the view's first load: the built-in pages at `builtin_origin`
// ("velmora://app") draw without the compositor; the first page the view
// commits outside that origin gets WebKit's default policy back, for good.
// The view's settings are changed, and with them those of every view that
// shares them (its pop-ups, which only its later pages open).
void draw_builtin_pages_without_compositor(WebKitWebView* view, const char* builtin_origin);

} // namespace velmora::linux_platform
