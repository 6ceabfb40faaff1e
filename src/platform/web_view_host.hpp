// Windows hosting the system web view. Everything here runs on the main
// thread, except ContentHandler, which the web view may call for several
// requests at once and which must therefore only read shared data.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace velmora {

struct WindowDefinition {
    std::string label;
    std::string url;  // relative: a file of the built-in content
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool center = true;
    bool visible = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    // "#rrggbb"
    std::string background_color = "#ffffff";
};

struct ContentRequest {
    std::string method;
    std::string uri;  // full address as the web view asked for it
};

struct ContentResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

using ContentHandler = std::function<ContentResponse(const ContentRequest&)>;

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status unminimize() = 0;
    virtual Result<bool> is_minimized() const = 0;
    virtual Status focus() = 0;
};

struct WindowEvent {
    enum class Kind { CloseRequested };
    Kind kind = Kind::CloseRequested;
    // Set by the handler to keep the window from being destroyed.
    bool prevent_close = false;
};

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

// One call of a page to the shell through the page-side bridge object, with
// what the web view itself knows about the document that sent it.
struct PageCall {
    enum class Payload { None, Json, Bytes };
    std::string key;           // the bridge key the page-side bridge attached
    std::string page_url;      // URL of the sending document, from the web view
    bool is_top_frame = true;  // false for a sub-frame
    std::string window_label;
    std::string command;
    Payload payload = Payload::None;
    std::string payload_text;  // the JSON text of the arguments
};

struct PageCallReply {
    bool ok = false;
    std::string text;  // JSON of the result when ok, else the rejection text
};

// Nothing means the call is dropped: its promise never settles.
using PageCallHandler = std::function<std::optional<PageCallReply>(const PageCall&)>;

// A page's request for a new window: window.open, a link whose target names
// no frame, a middle-click on a link.
struct NewWindowRequest {
    std::string url;           // the requested address as the web view has it; empty for none
    std::string window_label;  // the window whose page asked
    bool user_gesture = false;  // the web view says the user's click or key press made it
};

// Allow: the web view opens the page in a pop-up window of its own, which the
// user can use and close. Deny: nothing opens; window.open returns null.
enum class NewWindowAnswer { Allow, Deny };

using NewWindowHandler = std::function<NewWindowAnswer(const NewWindowRequest&)>;

// What a page asks the web view for beyond showing itself. MultipleDownloads
// is a page's downloads after its first: WebView2 raises it as a permission
// request; the Linux host asks it of the user itself
// (browsing/download_limit.hpp), through no permission handler.
enum class PagePermission {
    Camera,
    Microphone,
    ClipboardRead,
    Notifications,
    Geolocation,
    ScreenCapture,
    DeviceInfo,
    MultipleDownloads,
    Other
};

struct PermissionRequest {
    PagePermission kind = PagePermission::Other;
    std::string page_url;      // the address of the page that asks, as the web view has it
    std::string window_label;  // the window that shows it
};

// Deny: refused without asking anyone. AskUser: the user decides: in the
// Windows web view's own prompt; on Linux in the shell's, whose answer holds
// for the page's origin and that kind until the shell ends.
enum class PermissionAnswer { Deny, AskUser };

using PermissionHandler = std::function<PermissionAnswer(const PermissionRequest&)>;

struct WebViewOptions {
    // Folder for the pages' cookies, storage and cache; nothing means the web
    // view's own default.
    std::optional<std::filesystem::path> data_dir;
    ContentHandler content_handler;
    WindowEventHandler on_window_event;
    // PNG bytes of the application icon, the default icon of every window.
    std::vector<unsigned char> default_icon_png;
    // The page-side bridge: installed in the top frame of every document,
    // it attaches `bridge_key` to each call and hands it to `on_page_call`.
    std::string bridge_key;
    PageCallHandler on_page_call;
    // Answers every new-window request, of the windows made by create_window()
    // and of their pop-ups alike. Without it every request is denied.
    NewWindowHandler on_new_window;
    // Answers the pages' permission requests (camera, notifications, ...),
    // of the windows and of their pop-ups alike. Without it every request is
    // denied.
    PermissionHandler on_permission;
    // Added at document start to the top frame of every document of the
    // windows made by create_window(); pop-ups get none of them.
    std::vector<std::string> document_start_scripts;
    // The production origin ("https://app.velmora.example"): a window's load
    // of it that fails in the network shows the start page in its offline
    // state instead of the web view's error text.
    std::string production_origin;
};

class WebViewHost {
public:
    virtual ~WebViewHost() = default;

    // Creates the window and its web view, pointed at the definition's start
    // address in the built-in content. The window stays hidden unless the
    // definition says otherwise.
    virtual Result<Window*> create_window(const WindowDefinition& def) = 0;

    // Nothing when no window has that label.
    virtual Window* find_window(const std::string& label) = 0;

    // The origin at which windows reach the built-in content, e.g.
    // "velmora://app" on Linux, "http://velmora.localhost" on Windows.
    virtual std::string builtin_origin() const = 0;
};

} // namespace velmora
