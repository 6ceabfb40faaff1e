// Linux web view host: GTK 3 windows hosting WebKitGTK web views.
//
// The built-in content is reached through the custom URI scheme "velmora"
// (origin velmora://app), registered with WebKit as secure and CORS-enabled;
// it plays the part of the http://<label>.localhost origin of the Windows
// shell. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/dialogs.hpp"
#include "platform/linux/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/web_view_host.hpp"

namespace velmora::linux_platform {

inline constexpr const char* kBuiltinScheme = "velmora";
inline constexpr const char* kBuiltinOrigin = "velmora://app";

// What the host needs of the other ports for what it adds to WebKit that the
// Windows web view has on its own (downloads the user is told of, window
// keys, spell checking, a camera and microphone prompt).
struct HostServices {
    // Tells the user of each download; nothing is told without it.
    ClickableNotifier* notifier = nullptr;
    // Opens a download's folder where no file manager answers.
    Opener* opener = nullptr;
    // WebKit's stand-in camera and microphone instead of the machine's: for
    // the test shells alone, never the product's.
    bool mock_capture_devices = false;
    // Pages' calls on a call channel of their own, the fast way; off, every
    // call travels as a WebKit user message. Off for the test shells that
    // check the user-message path, never in the product's.
    bool bridge_channel = true;
    // Asks about a page whose process does not answer; nothing is asked
    // without it.
    Dialogs* dialogs = nullptr;
};

class WebKitHost final : public WebViewHost {
public:
    // Needs gtk_init() to have run. `extension_dir` holds the command
    // bridge's web-process module (and nothing else: WebKit loads every
    // module in it). `services` must outlive the host.
    static Result<std::unique_ptr<WebKitHost>> create(WebViewOptions options,
                                                      const std::filesystem::path& extension_dir,
                                                      HostServices services = {});
    ~WebKitHost() override;

    Result<Window*> create_window(const WindowDefinition& def) override;
    Window* find_window(const std::string& label) override;
    std::string builtin_origin() const override { return kBuiltinOrigin; }

    struct Impl;

private:
    explicit WebKitHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace velmora::linux_platform
