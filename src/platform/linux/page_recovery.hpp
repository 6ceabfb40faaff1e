// What a main window's web view does when its page cannot go on, by the
// decisions of src/recovery/: a page whose web process ended is loaded again
// at most once a minute, and otherwise the built-in "stopped working" page
// shows; a load of the application that fails in the network shows the start
// page in its offline state instead of WebKit's error text; a page whose
// process has not answered for 10 s raises the shell's question, Wait or
// Reload. (The Windows web view host does the same over WebView2's
// ProcessFailed.) Pop-ups get none of it; WebKit reports no frame's failed
// load here. Main thread only.
#pragma once

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "platform/dialogs.hpp"
#include "recovery/hang_watch.hpp"
#include "recovery/reload_pace.hpp"

namespace velmora::linux_platform {

struct RecoverySettings {
    std::string builtin_origin;  // "velmora://app"
    std::string start_address;   // the window's start address in it: "index.html", "index.html?target=…"
    std::string production_origin;
    std::string title;           // the question's: the window's own title
    Dialogs* dialogs = nullptr;  // asks about a page that does not answer; nothing is asked without it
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
    static void on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer data);
    static gboolean on_check(gpointer data);
    void load_builtin(const std::string& address);
    // Does what the hang watch says.
    void follow(const recovery::HangStep& step);

    WebKitWebView* view_;
    RecoverySettings settings_;
    recovery::ReloadPace pace_;
    recovery::HangWatch hang_;
    std::unique_ptr<OpenQuestion> question_;
    guint check_source_ = 0;
};

} // namespace velmora::linux_platform
