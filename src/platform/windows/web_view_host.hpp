// Windows web view host: Win32 top-level windows hosting WebView2 web views,
// declared by the shell itself (webview2/webview2_abi.hpp) and loaded from
// the installed Evergreen runtime (webview2/runtime_loader.hpp).
//
// The built-in content is served at http://<label>.localhost, answered
// through WebResourceRequested from the shell's content handler. The command
// bridge travels over the web-message channel of the top-level document.
// Main thread only: the thread must be a COM single-threaded apartment with a
// message loop (create() initialises COM on it).
#pragma once

#include <memory>
#include <string>

#include "platform/dialogs.hpp"
#include "platform/web_view_host.hpp"
#include "platform/windows/webview2/runtime_loader.hpp"

namespace velmora::windows_platform {

class WebView2Host final : public WebViewHost {
public:
    // Creates the web view environment, waiting for the runtime (messages
    // are pumped meanwhile). Fails when no runtime is installed, with a text
    // meant for the user. `loader` makes the environment again when the
    // runtime's browser process ends; `dialogs` (which must outlive the host)
    // asks about a page that does not answer, and without it nothing is
    // asked.
    static Result<std::unique_ptr<WebView2Host>> create(WebViewOptions options,
                                                        webview2::RuntimeLoader loader = webview2::RuntimeLoader(),
                                                        Dialogs* dialogs = nullptr);
    ~WebView2Host() override;

    Result<Window*> create_window(const WindowDefinition& def) override;
    Window* find_window(const std::string& label) override;
    std::string builtin_origin() const override;

    // The script installed at document start in every document of the
    // windows and pop-ups: the page-side bridge with its native sender over
    // chrome.webview, in top-level documents only.
    static std::string page_bridge_script(const std::string& bridge_key);

    struct Impl;

private:
    explicit WebView2Host(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// "http://<label>.localhost"
std::string builtin_origin_of(const std::string& label);

} // namespace velmora::windows_platform
