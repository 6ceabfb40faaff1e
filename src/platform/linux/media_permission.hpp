// The pages' permission requests of every web view of the host, as the
// Windows web view answers them: each kind is put to the shell's permission
// handler; what it leaves to the user (the camera and the microphone, for
// production pages) is asked in a prompt over the window
// that names the site and what it wants, and the answer holds for that
// origin and kind until the shell ends. Everything the handler denies is
// refused without a prompt. Requests of a kind the handler does not know of
// (pointer lock, media keys, storage access) keep WebKit's own answer.
//
// A request is judged by the page the view has committed to, never by an
// address still loading: a page that starts a navigation to the production
// site must not borrow its name. An answer that arrives after the view moved
// to another origin refuses the request. Main thread.
#pragma once

#include <list>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "browsing/consent_memory.hpp"
#include "platform/web_view_host.hpp"

namespace velmora::linux_platform {

class PagePermissions {
public:
    // Without a handler every request is denied.
    explicit PagePermissions(PermissionHandler handler);
    // Closes the prompts still open, refusing their requests.
    ~PagePermissions();
    PagePermissions(const PagePermissions&) = delete;
    PagePermissions& operator=(const PagePermissions&) = delete;

    // Answers the requests of `view`, shown in the window labelled `label`.
    void attach(WebKitWebView* view, const std::string& label);

    struct Prompt;

private:
    static gboolean on_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
    void ask(WebKitWebView* view, WebKitPermissionRequest* request, const std::string& origin,
             const std::string& site, std::vector<PagePermission> kinds, std::vector<PagePermission> to_ask);
    void answer(Prompt& prompt, bool allowed, bool remember);

    PermissionHandler handler_;
    browsing::ConsentMemory memory_;
    std::list<std::unique_ptr<Prompt>> prompts_;
};

} // namespace velmora::linux_platform
