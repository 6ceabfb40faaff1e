// The keys a web view of the Windows shell answers by itself, for a WebKitGTK
// view: Ctrl+plus/equals/minus/0 and Ctrl+wheel zoom in browser steps,
// F5 and Ctrl+R reload, Ctrl+Shift+R, Ctrl+F5 and Shift+F5 reload bypassing
// the cache, and through a script in the view's frames
// (page/history_keys.js) Alt+Left and Alt+Right back and forward. The page
// sees each key first: one it handles itself (preventDefault) stays its own.
// The zoom level belongs to the view, so each window keeps its own for as
// long as the shell runs, across its pages. Main thread.
#pragma once

#include <webkit2/webkit2.h>

namespace velmora::linux_platform {

void attach_window_keys(WebKitWebView* view);

} // namespace velmora::linux_platform
