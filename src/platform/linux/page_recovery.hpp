// What a main window's web view does when its page cannot go on, by the
// decisions of src/recovery/: a page whose web process ended is loaded again
// at most once a minute, and otherwise the built-in "stopped working" page
// shows; a load of the application that fails in the network shows the start
// page in its offline state instead of WebKit's error text. (The Windows web
// view host does the same over WebView2's ProcessFailed.) Pop-ups get none
// of it; WebKit reports no frame's failed load here. Main thread only.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "recovery/reload_pace.hpp"

namespace velmora::linux_platform {

struct RecoverySettings {
    std::string builtin_origin;  // "velmora://app"
    std::string start_address;   // the window's start address in it: "index.html", "index.html?target=…"
    std::string production_origin;
};

class PageRecovery {
public:
    // Watches `view`, which must outlive this object.
    PageRecovery(WebKitWebView* view, RecoverySettings settings);
    ~PageRecovery();
    PageRecovery(const PageRecovery&) = delete;
    PageRecovery& operator=(const PageRecovery&) = delete;

private:
    static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                   gpointer data);
    void load_builtin(const std::string& address);

    WebKitWebView* view_;
    RecoverySettings settings_;
    recovery::ReloadPace pace_;
};

} // namespace velmora::linux_platform
