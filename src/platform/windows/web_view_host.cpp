#include "platform/windows/web_view_host.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <type_traits>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include <windows.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <nlohmann/json.hpp>

#include "bridge/bridge_texts.hpp"
#include "core/diagnostics.hpp"
#include "platform/windows/text.hpp"
#include "recovery/builtin_pages.hpp"
#include "recovery/hang_watch.hpp"
#include "recovery/recovery_texts.hpp"
#include "recovery/reload_pace.hpp"

using Microsoft::WRL::ComPtr;

namespace velmora::windows_platform {

extern const unsigned char kBridgeScript[];
extern const unsigned long kBridgeScriptSize;

namespace {

constexpr const wchar_t* kWindowClass = L"VelmoraWebView2Window";

// A COM object implementing one handler interface by a function.
template <class Interface, class... Args>
class Handler final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(Interface))) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // Nothing may unwind into the runtime.
        try {
            return fn_(args...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    ~Handler() = default;
    LONG refs_ = 1;
    std::function<HRESULT(Args...)> fn_;
};

template <class Interface, class... Args>
ComPtr<Interface> make_handler(std::type_identity_t<std::function<HRESULT(Args...)>> fn) {
    ComPtr<Interface> handler;
    handler.Attach(new Handler<Interface, Args...>(std::move(fn)));
    return handler;
}

// A string the runtime allocated, freed with CoTaskMemFree.
class TaskString {
public:
    TaskString() = default;
    ~TaskString() { CoTaskMemFree(text_); }
    TaskString(const TaskString&) = delete;
    TaskString& operator=(const TaskString&) = delete;
    LPWSTR* put() { return &text_; }
    std::string utf8() const { return text_ ? to_utf8(text_) : std::string(); }

private:
    LPWSTR text_ = nullptr;
};

// The runtime's permission kinds in the shell's words; the sensors and the
// kinds of later runtimes are nothing the shell lets a page have.
PagePermission page_permission(COREWEBVIEW2_PERMISSION_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA: return PagePermission::Camera;
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE: return PagePermission::Microphone;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ: return PagePermission::ClipboardRead;
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS: return PagePermission::Notifications;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION: return PagePermission::Geolocation;
    case COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS: return PagePermission::MultipleDownloads;
    default: return PagePermission::Other;
    }
}

std::string hresult_hex(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return code;
}

// Runs the thread's messages until `done` holds. A WM_QUIT met on the way is
// put back for the loop that owns it.
void pump_until(const std::function<bool()>& done) {
    MSG msg;
    while (!done()) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (got == -1) return;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

const wchar_t* reason_phrase(int status) {
    switch (status) {
    case 200: return L"OK";
    case 204: return L"No Content";
    case 206: return L"Partial Content";
    case 301: return L"Moved Permanently";
    case 302: return L"Found";
    case 304: return L"Not Modified";
    case 400: return L"Bad Request";
    case 403: return L"Forbidden";
    case 404: return L"Not Found";
    case 405: return L"Method Not Allowed";
    case 416: return L"Range Not Satisfiable";
    case 500: return L"Internal Server Error";
    default: return L"";
    }
}

COLORREF parse_colour(const std::string& hex) {
    if (hex.size() == 7 && hex[0] == '#') {
        char* end = nullptr;
        unsigned long v = std::strtoul(hex.c_str() + 1, &end, 16);
        if (end && *end == '\0') return RGB((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
    }
    return RGB(255, 255, 255);
}

// The authority of an absolute address: from "://" to the first '/', '\\',
// '?' or '#' (as the bridge's origin reading ends it); empty without "://".
std::string_view authority_of(std::string_view uri) {
    std::size_t start = uri.find("://");
    if (start == std::string_view::npos) return {};
    std::string_view rest = uri.substr(start + 3);
    return rest.substr(0, rest.find_first_of("/\\?#"));
}

// Whether `uri` is on the built-in host however its authority is written:
// with user info, a port or capitals. Such an address outside the exact
// origin is neither the built-in content nor anything the network may serve.
bool on_builtin_host(std::string_view uri) {
    std::string_view authority = authority_of(uri);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string host(authority.substr(0, authority.find(':')));
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host == "main.localhost";
}

// Best effort: text that cannot become UTF-16 leaves the string empty.
std::wstring wide_or_empty(const std::string& text) {
    auto wide = to_wide(text);
    return wide ? std::move(*wide) : std::wstring();
}

class HostWindow;
class MainWindow;
class PopupWindow;

} // namespace

struct WebView2Host::Impl {
    WebViewOptions options;
    bool com_initialised = false;
    ComPtr<ICoreWebView2Environment> environment;
    // What makes the environment again when the runtime's browser process
    // has ended (an update of the runtime, a crash, the graphics driver).
    webview2::RuntimeLoader loader;
    std::optional<std::filesystem::path> data_folder;
    // Asks about a page that does not answer; nothing is asked without it.
    Dialogs* dialogs = nullptr;
    // Those waiting for the environment being made again; empty when it is not.
    std::vector<std::function<void(HRESULT)>> renewing;
    std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);
    // The application icon at the system's two sizes, every window's.
    HICON icon_big = nullptr;
    HICON icon_small = nullptr;
    std::map<std::string, std::unique_ptr<MainWindow>> windows;
    std::map<std::string, std::unique_ptr<PopupWindow>> popups;
    unsigned popups_opened = 0;

    ~Impl();
    // A new pop-up with its window, or null (and nothing kept) when the
    // window cannot be made.
    PopupWindow* add_popup(HWND opener);
    // Destroys a pop-up and its window.
    void drop_popup(const std::string& label);
    // Starts making the environment with `loader` in `data_folder`; `done`
    // gets the outcome, `environment` set when it succeeded, unless the host
    // is gone by then. Fails when the making could not even start.
    Status make_environment(std::function<void(HRESULT)> done);
    // Makes a new environment in place of the one whose browser process
    // ended; `done` gets the outcome. Asked again meanwhile, it makes one
    // environment for everyone who asked.
    void renew_environment(std::function<void(HRESULT)> done);
};

namespace {

// What every window of the host shares: the Win32 window, its controller and
// web view, and the handlers of the web view's events.
//
// The runtime holds on to the handlers given to it and may call one after
// the window is gone (a creation or script completion that arrives late, an
// event already on its way). Each handler that reaches the window holds its
// `alive()` token and does nothing once the token has expired, which it
// does when the window object is destroyed.
class HostWindow {
public:
    HostWindow(WebView2Host::Impl& host, std::string label) : host_(host), label_(std::move(label)) {}
    virtual ~HostWindow() {
        // From here on, handlers that still arrive leave the window alone.
        alive_.reset();
        if (controller_) controller_->Close();
        if (hwnd_) {
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
        }
        if (brush_) DeleteObject(brush_);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    const std::string& window_label() const { return label_; }
    std::weak_ptr<const bool> alive() const { return alive_; }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self) {
            if (msg == WM_NCCREATE) self->hwnd_ = hwnd;
            LRESULT result = 0;
            if (self->handle(msg, wp, lp, result)) return result;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

protected:
    // Creates the Win32 window (hidden).
    Status create_hwnd(const std::wstring& title, DWORD style, DWORD ex_style, int x, int y, int w, int h,
                       COLORREF background) {
        brush_ = CreateSolidBrush(background);
        CreateWindowExW(ex_style, kWindowClass, title.c_str(), style, x, y, w, h, nullptr, nullptr,
                        GetModuleHandleW(nullptr), this);
        if (!hwnd_) return fail("the window could not be created: " + system_message(GetLastError()));
        if (host_.icon_big) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(host_.icon_big));
        if (host_.icon_small)
            SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(host_.icon_small));
        return {};
    }

    // Creates the web view filling the window and waits for it.
    Status create_web_view() {
        // Shared with the handler: a quit met while waiting ends the wait,
        // and the completion may still come after.
        struct Outcome {
            HRESULT result = E_PENDING;
            ComPtr<ICoreWebView2Controller> controller;
            bool abandoned = false;  // the wait ended first
        };
        auto outcome = std::make_shared<Outcome>();
        auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                 ICoreWebView2Controller*>([outcome](HRESULT hr, ICoreWebView2Controller* controller) {
            // Nobody takes a web view that comes after the wait: close it
            // rather than leave it to the runtime with a window gone.
            if (outcome->abandoned) {
                if (SUCCEEDED(hr) && controller) controller->Close();
                return S_OK;
            }
            outcome->result = hr;
            if (SUCCEEDED(hr)) outcome->controller = controller;
            return S_OK;
        });
        HRESULT hr = host_.environment->CreateCoreWebView2Controller(hwnd_, done.Get());
        if (FAILED(hr)) return fail("the web view could not be created: " + hresult_hex(hr));
        pump_until([&] { return outcome->result != E_PENDING; });
        if (outcome->result == E_PENDING) outcome->abandoned = true;
        HRESULT result = outcome->result;
        controller_ = outcome->controller;
        if (FAILED(result) || !controller_)
            return fail("the web view could not be created: " + hresult_hex(FAILED(result) ? result : E_POINTER));
        if (FAILED(controller_->get_CoreWebView2(&view_)) || !view_)
            return fail("the web view could not be created: no core web view");
        attach(controller_.Get(), view_.Get());
        return {};
    }

    // Settings, the built-in content, the bridge and the new-window
    // requests of one web view; the view fills the window.
    void attach(ICoreWebView2Controller* controller, ICoreWebView2* view) {
        controller_ = controller;
        view_ = view;
        // The scripts counted from here on are this web view's.
        ++generation_;
        scripts_pending_ = 0;
        ComPtr<ICoreWebView2Settings> settings;
        if (SUCCEEDED(view_->get_Settings(&settings)) && settings) {
            settings->put_IsWebMessageEnabled(TRUE);
            // Pages reach the shell through the bridge alone.
            settings->put_AreHostObjectsAllowed(FALSE);
            // No inspector for whoever sits at the window.
            settings->put_AreDevToolsEnabled(FALSE);
        }
        // The origin itself, and the built-in host written with user info or
        // a port, which the first pattern does not match: those must not
        // reach the network either (on_resource_request answers them 404).
        for (const wchar_t* pattern :
             {L"http://main.localhost/*", L"http://*@main.localhost*", L"http://main.localhost:*"})
            view_->AddWebResourceRequestedFilter(pattern, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        EventRegistrationToken token{};
        view_->add_WebResourceRequested(
            make_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                         ICoreWebView2WebResourceRequestedEventArgs*>(
                [this, alive = alive()](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                    return alive.expired() ? S_OK : on_resource_request(args);
                })
                .Get(),
            &token);
        view_->add_WebMessageReceived(
            make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                         ICoreWebView2WebMessageReceivedEventArgs*>(
                [this, alive = alive()](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                    return alive.expired() ? S_OK : on_web_message(args);
                })
                .Get(),
            &token);
        view_->add_NewWindowRequested(
            make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                         ICoreWebView2NewWindowRequestedEventArgs*>(
                [this, alive = alive()](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                    if (alive.expired()) return args->put_Handled(TRUE);
                    return on_new_window(args);
                })
                .Get(),
            &token);
        view_->add_PermissionRequested(
            make_handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                         ICoreWebView2PermissionRequestedEventArgs*>(
                [this, alive = alive()](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                    if (alive.expired()) return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                    return on_permission(args);
                })
                .Get(),
            &token);
        // Each failed process goes to the window, which knows what it means
        // for its page; a failure reported by a web view the window has
        // since replaced is that web view's last word and changes nothing.
        view_->add_ProcessFailed(
            make_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
                [this, alive = alive(), attached = view](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                    if (alive.expired() || attached != view_.Get()) return S_OK;
                    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
                    if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) on_process_failed(kind);
                    return S_OK;
                })
                .Get(),
            &token);
        add_script(WebView2Host::page_bridge_script(host_.options.bridge_key));
        fit_to_client();
        controller_->put_IsVisible(TRUE);
    }

    // Adds a document-start script; counts it until the runtime confirms.
    void add_script(const std::string& script) {
        std::wstring wide = wide_or_empty(script);
        ++scripts_pending_;
        auto done = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                                 LPCWSTR>([this, alive = alive(), generation = generation_](HRESULT hr, LPCWSTR) {
            if (FAILED(hr)) write_diagnostic_line("[webview] a document-start script was refused: " + hresult_hex(hr));
            if (alive.expired() || generation != generation_) return S_OK;
            if (--scripts_pending_ == 0) on_scripts_confirmed();
            return S_OK;
        });
        if (FAILED(view_->AddScriptToExecuteOnDocumentCreated(wide.c_str(), done.Get()))) --scripts_pending_;
    }

    // Every document-start script of the web view is in place.
    virtual void on_scripts_confirmed() {}

    // A process of the web view failed. A pop-up's page is loaded again when
    // its process ended, at most once a minute: a page that takes its
    // process down again within the minute would otherwise be loaded again
    // as fast as it ends, and a pop-up has no built-in page to give way to,
    // so it closes. When the browser process ended, its web view is gone for
    // good and the pop-up closes too (its page came from the window that
    // opened it).
    virtual void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
            if (popup_pace_.page_lost(recovery::Clock::now()) == recovery::AfterLoss::LoadAgain) {
                write_diagnostic_line(recovery::kPageProcessEndedLine);
                view_->Reload();
            } else {
                write_diagnostic_line(recovery::kPopupProcessEndedAgainLine);
                PostMessageW(hwnd_, WM_CLOSE, 0, 0);
            }
        } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        }
    }

    void fit_to_client() {
        if (!controller_) return;
        RECT client{};
        GetClientRect(hwnd_, &client);
        controller_->put_Bounds(client);
    }

    virtual bool handle(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
        switch (msg) {
        case WM_SIZE:
            fit_to_client();
            return false;
        case WM_MOVE:
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            return false;
        case WM_SETFOCUS:
            if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return false;
        case WM_ERASEBKGND: {
            RECT client{};
            GetClientRect(hwnd_, &client);
            FillRect(reinterpret_cast<HDC>(wp), &client, brush_);
            result = 1;
            return true;
        }
        case WM_DPICHANGED: {
            auto* suggested = reinterpret_cast<RECT*>(lp);
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            result = 0;
            return true;
        }
        default:
            return false;
        }
    }

    // The shell's handler decides; what it leaves to the user (the camera
    // and the microphone of production pages, a page's further automatic
    // downloads) keeps the default state, in which the runtime asks the user
    // with its own prompt. Everything else is denied, kinds a later runtime
    // adds too.
    HRESULT on_permission(ICoreWebView2PermissionRequestedEventArgs* args) {
        COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
        TaskString uri;
        if (FAILED(args->get_PermissionKind(&kind)) || FAILED(args->get_Uri(uri.put())))
            return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        PermissionAnswer answer = PermissionAnswer::Deny;
        try {
            if (host_.options.on_permission)
                answer = host_.options.on_permission(PermissionRequest{page_permission(kind), uri.utf8(), label_});
        } catch (...) {
            answer = PermissionAnswer::Deny;
        }
        if (answer == PermissionAnswer::AskUser) return S_OK;
        return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
    }

    HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(&request)) || !request) return S_OK;
        TaskString uri, method;
        request->get_Uri(uri.put());
        request->get_Method(method.put());
        ContentRequest req{method.utf8(), uri.utf8()};
        // The runtime applies the filters' wildcards; the content handler
        // answers only the origin's own addresses, and the built-in host
        // written otherwise gets a 404. Other hosts go their way.
        ContentResponse res{500, {}, {}};
        if (req.uri.rfind(builtin_origin_of("main") + "/", 0) == 0) {
            try {
                if (host_.options.content_handler) res = host_.options.content_handler(req);
            } catch (...) {
                res = ContentResponse{500, {{"Content-Type", "text/plain"}}, "internal error"};
            }
        } else if (on_builtin_host(req.uri)) {
            res = ContentResponse{404, {{"Content-Type", "text/plain"}}, "not found"};
        } else {
            return S_OK;
        }
        // The stream holds its own copy of the body.
        ComPtr<IStream> stream;
        stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(res.body.data()),
                                        static_cast<UINT>(res.body.size())));
        if (!stream) return E_OUTOFMEMORY;
        std::string headers;
        for (const auto& [name, value] : res.headers) {
            if (!headers.empty()) headers += "\r\n";
            headers += name + ": " + value;
        }
        std::wstring wide_headers = wide_or_empty(headers);
        ComPtr<ICoreWebView2WebResourceResponse> response;
        HRESULT hr = host_.environment->CreateWebResourceResponse(stream.Get(), res.status, reason_phrase(res.status),
                                                                  wide_headers.c_str(), &response);
        if (FAILED(hr) || !response) return hr;
        return args->put_Response(response.Get());
    }

    // A call from the page-side bridge: {key, doc, id, command, kind,
    // payload} as one JSON text. The web view's own Source is the URL the
    // call is judged by. Only the top-level document reaches this event.
    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
        TaskString source, text;
        if (FAILED(args->get_Source(source.put()))) return S_OK;
        const std::string page_url = source.utf8();
        // User info never names the page it seems to: the bridge's origin
        // reading drops it, so "http://x@main.localhost/" (a document the
        // network served) would pass for built-in. The built-in host with a
        // port or otherwise written is not the built-in origin either.
        if (authority_of(page_url).find('@') != std::string_view::npos) return S_OK;
        if (on_builtin_host(page_url) && page_url.rfind(builtin_origin_of("main") + "/", 0) != 0) return S_OK;
        // The sender posts a string; anything else is not a bridge call.
        if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
        nlohmann::json message = nlohmann::json::parse(text.utf8(), nullptr, false);
        if (!message.is_object()) return S_OK;
        auto string_at = [&](const char* name) -> const std::string* {
            auto it = message.find(name);
            return it != message.end() && it->is_string() ? it->template get_ptr<const std::string*>() : nullptr;
        };
        const std::string* key = string_at("key");
        const std::string* doc = string_at("doc");
        const std::string* command = string_at("command");
        const std::string* payload = string_at("payload");
        auto id = message.find("id");
        auto kind = message.find("kind");
        if (!key || !doc || !command || !payload || id == message.end() || !id->is_number_unsigned() ||
            kind == message.end() || !kind->is_number_integer())
            return S_OK;

        PageCall call;
        call.key = *key;
        call.page_url = page_url;
        call.is_top_frame = true;
        call.window_label = label_;
        call.command = *command;
        int k = kind->get<int>();
        call.payload = k == 1 ? PageCall::Payload::Json : k == 2 ? PageCall::Payload::Bytes : PageCall::Payload::None;
        call.payload_text = *payload;

        std::optional<PageCallReply> reply;
        try {
            if (host_.options.on_page_call) reply = host_.options.on_page_call(call);
        } catch (...) {
            reply = PageCallReply{false, std::string(bridge::kCommandFailedUnexpectedly)};
        }
        if (!reply) return S_OK;
        // The reply goes to whatever document is current, so it is posted
        // only while that is still the caller's address: after a navigation
        // (during a dialog the command opened, say) another page would read
        // it. A reload of the same address is the same page again.
        TaskString current;
        if (FAILED(view_->get_Source(current.put())) || current.utf8() != page_url) return S_OK;
        nlohmann::json answer = {{"velmoraReply", true}, {"doc", *doc}, {"id", *id}, {"ok", reply->ok},
                                 {"text", reply->text}};
        std::wstring wide = wide_or_empty(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return view_->PostWebMessageAsJson(wide.c_str());
    }

    // Deny: Handled, nothing opens. Allow: a pop-up window of the shell's
    // own whose web view the runtime loads the request into.
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
        TaskString uri;
        args->get_Uri(uri.put());
        // A script's own window.open is no user gesture; the policy hands
        // nothing over for it. Unknown counts as none.
        BOOL user_initiated = FALSE;
        if (FAILED(args->get_IsUserInitiated(&user_initiated))) user_initiated = FALSE;
        NewWindowRequest request{uri.utf8(), label_, user_initiated != FALSE};
        NewWindowAnswer answer = NewWindowAnswer::Deny;
        try {
            if (host_.options.on_new_window) answer = host_.options.on_new_window(request);
        } catch (...) {
            answer = NewWindowAnswer::Deny;
        }
        if (answer != NewWindowAnswer::Allow) return args->put_Handled(TRUE);
        return open_popup(args);
    }

    HRESULT open_popup(ICoreWebView2NewWindowRequestedEventArgs* args);

    WebView2Host::Impl& host_;
    std::string label_;
    HWND hwnd_ = nullptr;
    HBRUSH brush_ = nullptr;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    int scripts_pending_ = 0;
    // Counts the web views attached to the window, so that a completion
    // meant for one it has replaced changes nothing.
    unsigned generation_ = 0;
    // The pop-up's automatic reloads (the main window paces its own).
    recovery::ReloadPace popup_pace_;

private:
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

class MainWindow final : public HostWindow, public Window {
public:
    MainWindow(WebView2Host::Impl& host, const WindowDefinition& def) : HostWindow(host, def.label), def_(def) {}

    Status open() {
        DWORD style = WS_OVERLAPPEDWINDOW;
        if (!def_.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
        if (!def_.maximizable) style &= ~WS_MAXIMIZEBOX;
        if (!def_.minimizable) style &= ~WS_MINIMIZEBOX;
        if (!def_.decorations) style = WS_POPUP | (def_.resizable ? WS_THICKFRAME : 0);
        DWORD ex_style = 0;
        if (def_.always_on_top) ex_style |= WS_EX_TOPMOST;
        if (def_.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;

        // The definition gives the client area in 96-dpi pixels.
        UINT dpi = GetDpiForSystem();
        RECT frame{0, 0, MulDiv(def_.width, dpi, 96), MulDiv(def_.height, dpi, 96)};
        AdjustWindowRectEx(&frame, style, FALSE, ex_style);
        int w = frame.right - frame.left, h = frame.bottom - frame.top;
        int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
        if (def_.center) {
            RECT work{};
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            x = work.left + ((work.right - work.left) - w) / 2;
            y = work.top + ((work.bottom - work.top) - h) / 2;
        }
        std::wstring title = wide_or_empty(def_.title);
        if (auto s = create_hwnd(title, style, ex_style, x, y, w, h, parse_colour(def_.background_color)); !s)
            return s;
        if (!def_.closable) EnableMenuItem(GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

        if (auto s = create_web_view(); !s) return s;
        for (const std::string& script : host_.options.document_start_scripts) add_script(top_frame_only(script));
        // Every script in place before the first document starts.
        pump_until([this] { return scripts_pending_ <= 0; });
        HRESULT hr = view_->Navigate(builtin_address(def_.url).c_str());
        if (FAILED(hr)) return fail("the start page could not be opened: " + hresult_hex(hr));
        return {};
    }

    const std::string& label() const override { return window_label(); }

    Status show() override {
        int command = def_.focus ? SW_SHOW : SW_SHOWNA;
        if (!shown_once_ && def_.maximized) command = SW_SHOWMAXIMIZED;
        shown_once_ = true;
        ShowWindow(hwnd_, command);
        return {};
    }
    Status hide() override {
        ShowWindow(hwnd_, SW_HIDE);
        return {};
    }
    Status unminimize() override {
        if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
        return {};
    }
    Result<bool> is_minimized() const override { return IsIconic(hwnd_) != FALSE; }
    Status focus() override {
        // As the Linux host's present(): shown, raised and given the keyboard.
        if (!IsWindowVisible(hwnd_)) (void)show();
        if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
        SetForegroundWindow(hwnd_);
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return {};
    }

private:
    // WebView2 runs document-start scripts in sub-frames too; the shell's
    // are for the top frame alone.
    static std::string top_frame_only(const std::string& script) {
        return "if (window === window.top) {\n" + script + "\n}\n";
    }

    // The window's timers: the hang watch's next check, and another try at
    // a web view that could not be made again.
    static constexpr UINT_PTR kHangTimer = 1;
    static constexpr UINT_PTR kRenewTimer = 2;
    static constexpr UINT kRenewRetryMs = 10000;

    std::wstring builtin_address(std::string_view relative) const {
        return wide_or_empty(builtin_origin_of("main") + "/" + std::string(relative));
    }

    // The page the web view shows now, or the start page when it cannot say
    // (a web view whose browser process has ended may not).
    std::wstring current_page() const {
        TaskString source;
        if (view_ && SUCCEEDED(view_->get_Source(source.put()))) {
            std::string page = source.utf8();
            if (!page.empty() && page != "about:blank") return wide_or_empty(page);
        }
        return builtin_address(def_.url);
    }

    // The shell runs all day: a page whose process ended is loaded again,
    // at most once a minute (a page that takes its process down as it loads
    // gives way to the built-in page); a browser process that ended takes
    // the web view with it, so a new environment and web view are made in
    // the same window (its place, size and visibility kept), with every
    // handler and script, and the page loaded again, or the built-in page
    // after a second loss within the minute; a page whose process does not
    // answer is watched, and the user asked.
    void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) override {
        const auto now = recovery::Clock::now();
        switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            follow(hang_.page_replaced());
            if (page_pace_.page_lost(now) == recovery::AfterLoss::LoadAgain) {
                write_diagnostic_line(recovery::kPageProcessEndedLine);
                view_->Reload();
            } else {
                write_diagnostic_line(recovery::kPageProcessEndedAgainLine);
                view_->Navigate(builtin_address(recovery::stopped_page_address(def_.url)).c_str());
            }
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            follow(hang_.page_replaced());
            if (browser_pace_.page_lost(now) == recovery::AfterLoss::LoadAgain) {
                write_diagnostic_line(recovery::kBrowserProcessEndedLine);
                pending_page_ = current_page();
            } else {
                write_diagnostic_line(recovery::kBrowserProcessEndedAgainLine);
                pending_page_ = builtin_address(recovery::stopped_page_address(def_.url));
            }
            // Not from inside the ended web view's own event: the window's
            // timer starts the new one as soon as the event is over.
            SetTimer(hwnd_, kRenewTimer, USER_TIMER_MINIMUM, nullptr);
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            follow(hang_.unresponsive(now));
            probe();
            break;
        default:
            break;
        }
    }

    // Replaces the web view with a new one in the same window, in a new
    // environment when the old one's browser process is gone, and loads
    // `page` in it once its document-start scripts are in place. Nothing
    // here waits: everything goes on in the completions.
    void renew(std::wstring page, bool new_environment) {
        KillTimer(hwnd_, kRenewTimer);
        pending_page_ = std::move(page);
        probe_pending_ = false;
        // Ends the web view's page process too, if it was still there.
        if (controller_) controller_->Close();
        controller_.Reset();
        view_.Reset();
        auto make_controller = [this, alive = alive()](HRESULT hr) {
            if (alive.expired()) return;
            if (FAILED(hr)) return retry_renewal(hr);
            create_controller();
        };
        if (new_environment) host_.renew_environment(make_controller);
        else make_controller(S_OK);
    }

    void create_controller() {
        auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                 ICoreWebView2Controller*>(
            [this, alive = alive()](HRESULT hr, ICoreWebView2Controller* controller) {
                ComPtr<ICoreWebView2> view;
                const bool created =
                    SUCCEEDED(hr) && controller && SUCCEEDED(controller->get_CoreWebView2(&view)) && view;
                if (alive.expired()) {
                    if (created) controller->Close();
                    return S_OK;
                }
                if (!created) {
                    retry_renewal(FAILED(hr) ? hr : E_POINTER);
                    return S_OK;
                }
                attach(controller, view.Get());
                for (const std::string& script : host_.options.document_start_scripts)
                    add_script(top_frame_only(script));
                if (scripts_pending_ <= 0) on_scripts_confirmed();
                return S_OK;
            });
        HRESULT hr = host_.environment ? host_.environment->CreateCoreWebView2Controller(hwnd_, done.Get()) : E_POINTER;
        if (FAILED(hr)) retry_renewal(hr);
    }

    // The runtime may be in the middle of an update: try again in a while,
    // with a new environment.
    void retry_renewal(HRESULT hr) {
        write_diagnostic_line("[webview] the web view could not be made again (" + hresult_hex(hr) +
                              "); trying again in 10 s");
        SetTimer(hwnd_, kRenewTimer, kRenewRetryMs, nullptr);
    }

    void on_scripts_confirmed() override {
        if (pending_page_.empty() || !view_) return;
        const std::wstring page = std::move(pending_page_);
        pending_page_.clear();
        HRESULT hr = view_->Navigate(page.c_str());
        if (FAILED(hr)) write_diagnostic_line("[webview] the page could not be loaded again: " + hresult_hex(hr));
    }

    // Asks the page's process for the smallest script: its answer, whenever
    // it comes, says the page answers again (WebView2 says when a page stops
    // answering, not when it starts again).
    void probe() {
        if (probe_pending_ || !view_) return;
        probe_pending_ = true;
        auto done = make_handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
            [this, alive = alive(), generation = generation_](HRESULT, LPCWSTR) {
                if (alive.expired() || generation != generation_) return S_OK;
                probe_pending_ = false;
                follow(hang_.responsive());
                return S_OK;
            });
        if (FAILED(view_->ExecuteScript(L"0", done.Get()))) probe_pending_ = false;
    }

    // Does what the hang watch says.
    void follow(const recovery::HangStep& step) {
        KillTimer(hwnd_, kHangTimer);
        if (step.check_at) {
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(*step.check_at - recovery::Clock::now()).count();
            SetTimer(hwnd_, kHangTimer, static_cast<UINT>(std::max<long long>(wait, USER_TIMER_MINIMUM)), nullptr);
        }
        if (step.withdraw) question_.reset();
        if (step.ask && host_.dialogs) {
            write_diagnostic_line(recovery::kNotRespondingLine);
            const ConfirmDialog question{def_.title, std::string(recovery::kNotRespondingQuestion),
                                         DialogKind::Warning, std::string(recovery::kReloadLabel),
                                         std::string(recovery::kWaitLabel)};
            // Closing the box is Wait: ending the page is for the button alone.
            question_ = host_.dialogs->ask(question, [this, alive = alive()](bool reload) {
                if (alive.expired()) return;
                question_.reset();
                follow(reload ? hang_.reload() : hang_.wait(recovery::Clock::now()));
            });
        }
        if (step.reload) {
            write_diagnostic_line(recovery::kReloadChosenLine);
            renew(current_page(), false);
        }
    }

    bool handle(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
        if (msg == WM_TIMER && (wp == kHangTimer || wp == kRenewTimer)) {
            KillTimer(hwnd_, wp);
            if (wp == kHangTimer) follow(hang_.due(recovery::Clock::now()));
            else renew(pending_page_.empty() ? builtin_address(def_.url) : pending_page_, true);
            result = 0;
            return true;
        }
        if (msg == WM_GETMINMAXINFO && (def_.min_width > 0 || def_.min_height > 0)) {
            UINT dpi = GetDpiForWindow(hwnd_);
            RECT frame{0, 0, MulDiv(def_.min_width, dpi, 96), MulDiv(def_.min_height, dpi, 96)};
            AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            info->ptMinTrackSize.x = frame.right - frame.left;
            info->ptMinTrackSize.y = frame.bottom - frame.top;
            result = 0;
            return true;
        }
        if (msg == WM_CLOSE) {
            WindowEvent event;
            event.kind = WindowEvent::Kind::CloseRequested;
            try {
                if (host_.options.on_window_event) host_.options.on_window_event(*this, event);
            } catch (...) {
            }
            // The window stays either way: the shell never destroys windows
            // behind the back of the object that owns them.
            result = 0;
            return true;
        }
        return HostWindow::handle(msg, wp, lp, result);
    }

    WindowDefinition def_;
    bool shown_once_ = false;
    recovery::ReloadPace page_pace_;
    recovery::ReloadPace browser_pace_;
    recovery::HangWatch hang_;
    std::unique_ptr<OpenQuestion> question_;
    bool probe_pending_ = false;
    // The page a web view being made will load once it is ready.
    std::wstring pending_page_;
};

// A pop-up the new-window policy allowed, labelled "popup-N": the runtime
// loads the request into its web view. Closing it destroys it. It gets the
// bridge (whose calls the permission table refuses for its label) but none
// of the document-start scripts.
class PopupWindow final : public HostWindow {
public:
    PopupWindow(WebView2Host::Impl& host, std::string label) : HostWindow(host, std::move(label)) {}

    Status open(HWND opener) {
        RECT frame{0, 0, 800, 600};
        if (opener) GetWindowRect(opener, &frame);
        return create_hwnd(L"", WS_OVERLAPPEDWINDOW, 0, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                           frame.bottom - frame.top, RGB(255, 255, 255));
    }

    // Completes the request with this window's web view once it exists.
    // False when the creation could not even start: the request is then
    // Handled and completed, and the caller drops this pop-up. A creation
    // that fails later drops it itself.
    bool take_request(ICoreWebView2NewWindowRequestedEventArgs* args) {
        ComPtr<ICoreWebView2NewWindowRequestedEventArgs> kept(args);
        ComPtr<ICoreWebView2Deferral> deferral;
        if (FAILED(args->GetDeferral(&deferral)) || !deferral) {
            args->put_Handled(TRUE);
            return false;
        }
        auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                 ICoreWebView2Controller*>(
            [this, alive = alive(), kept, deferral](HRESULT result, ICoreWebView2Controller* controller) {
                ComPtr<ICoreWebView2> view;
                const bool created =
                    SUCCEEDED(result) && controller && SUCCEEDED(controller->get_CoreWebView2(&view)) && view;
                // The user may have closed the pop-up's window meanwhile.
                const bool window_open = !alive.expired() && hwnd_ != nullptr;
                if (created && window_open) {
                    attach(controller, view.Get());
                    kept->put_NewWindow(view.Get());
                    ShowWindow(hwnd_, SW_SHOW);
                    deferral->Complete();
                    return S_OK;
                }
                // Nothing opens: the pop-up failed, was closed, or was
                // destroyed with the host before its web view came.
                if (created) controller->Close();
                else
                    write_diagnostic_line("[webview] a pop-up's web view could not be created: " +
                                          hresult_hex(FAILED(result) ? result : E_POINTER));
                kept->put_Handled(TRUE);
                deferral->Complete();
                // Last: this destroys the pop-up, window and all.
                if (!alive.expired()) host_.drop_popup(std::string(window_label()));
                return S_OK;
            });
        HRESULT hr = host_.environment->CreateCoreWebView2Controller(hwnd_, done.Get());
        if (FAILED(hr)) {
            write_diagnostic_line("[webview] a pop-up's web view could not be created: " + hresult_hex(hr));
            args->put_Handled(TRUE);
            deferral->Complete();
            return false;
        }
        return true;
    }

    bool closed() const { return closed_; }

private:
    bool handle(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
        if (msg == WM_CLOSE) {
            if (controller_) controller_->Close();
            controller_.Reset();
            view_.Reset();
            DestroyWindow(hwnd_);
            result = 0;
            return true;
        }
        if (msg == WM_NCDESTROY) {
            closed_ = true;
            hwnd_ = nullptr;
            return false;
        }
        return HostWindow::handle(msg, wp, lp, result);
    }

    bool closed_ = false;
};

HRESULT HostWindow::open_popup(ICoreWebView2NewWindowRequestedEventArgs* args) {
    PopupWindow* popup = host_.add_popup(hwnd_);
    if (!popup) return args->put_Handled(TRUE);
    if (!popup->take_request(args)) host_.drop_popup(std::string(popup->window_label()));
    return S_OK;
}

} // namespace

PopupWindow* WebView2Host::Impl::add_popup(HWND opener) {
    // Forget the pop-ups the user has closed since.
    std::erase_if(popups, [](const auto& entry) { return entry.second->closed(); });
    std::string label = "popup-" + std::to_string(++popups_opened);
    auto popup = std::make_unique<PopupWindow>(*this, label);
    if (auto opened = popup->open(opener); !opened) {
        write_diagnostic_line("[webview] " + opened.error().message);
        return nullptr;
    }
    PopupWindow* added = popup.get();
    popups.emplace(std::move(label), std::move(popup));
    return added;
}

void WebView2Host::Impl::drop_popup(const std::string& label) { popups.erase(label); }

Status WebView2Host::Impl::make_environment(std::function<void(HRESULT)> done) {
    auto completed = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                  ICoreWebView2Environment*>(
        [this, alive = std::weak_ptr<const bool>(alive), done = std::move(done)](HRESULT hr,
                                                                                 ICoreWebView2Environment* made) {
            if (alive.expired()) return S_OK;
            if (SUCCEEDED(hr) && made) environment = made;
            done(FAILED(hr) ? hr : made ? S_OK : E_POINTER);
            return S_OK;
        });
    return loader.create_environment(data_folder, completed.Get());
}

void WebView2Host::Impl::renew_environment(std::function<void(HRESULT)> done) {
    renewing.push_back(std::move(done));
    if (renewing.size() > 1) return;
    auto finish = [this](HRESULT hr) {
        auto waiting = std::move(renewing);
        renewing.clear();
        for (auto& callback : waiting) callback(hr);
    };
    if (auto started = make_environment(finish); !started) {
        write_diagnostic_line("[webview] " + started.error().message);
        finish(E_FAIL);
    }
}

WebView2Host::Impl::~Impl() {
    alive.reset();
    popups.clear();
    windows.clear();
    environment.Reset();
    if (icon_big) DestroyIcon(icon_big);
    if (icon_small) DestroyIcon(icon_small);
    if (com_initialised) CoUninitialize();
}

std::string builtin_origin_of(const std::string& label) { return "http://" + label + ".localhost"; }

std::string WebView2Host::page_bridge_script(const std::string& bridge_key) {
    // The key is written in as a JSON string; bridge.js is the function
    // expression that takes the sender. Everything the sender uses is taken
    // before any page script runs, and the call travels as a string built
    // here, so no prototype a page changes later sees the key.
    std::string key = nlohmann::json(bridge_key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string script =
        "(function () {\n"
        "  \"use strict\";\n"
        "  if (window !== window.top || !window.chrome || !window.chrome.webview) return;\n"
        "  const webview = window.chrome.webview;\n"
        "  const send = webview.postMessage.bind(webview);\n"
        "  const listen = webview.addEventListener.bind(webview);\n"
        "  const stringify = JSON.stringify;\n"
        "  const KEY = " + key + ";\n"
        "  const words = new Uint32Array(4);\n"
        "  crypto.getRandomValues(words);\n"
        "  const DOC = Array.prototype.join.call(words, \"-\");\n"
        "  const pending = new Map();\n"
        "  const mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;\n"
        "  const call = Function.prototype.call.bind(Function.prototype.call);\n"
        "  let next = 0;\n"
        "  listen(\"message\", function (event) {\n"
        "    const reply = event.data;\n"
        "    if (reply === null || typeof reply !== \"object\" || reply.velmoraReply !== true || reply.doc !== DOC) return;\n"
        "    const settle = call(mapGet, pending, reply.id);\n"
        "    if (typeof settle !== \"function\") return;\n"
        "    call(mapDelete, pending, reply.id);\n"
        "    settle(reply.ok === true, \"\" + reply.text);\n"
        "  });\n"
        "  (";
    script.append(reinterpret_cast<const char*>(kBridgeScript), kBridgeScriptSize);
    script +=
        ")(function (command, kind, payload, settle) {\n"
        "    const id = ++next;\n"
        "    call(mapSet, pending, id, settle);\n"
        "    send(\"{\\\"key\\\":\" + stringify(KEY) + \",\\\"doc\\\":\" + stringify(DOC) + \",\\\"id\\\":\" + id +\n"
        "         \",\\\"command\\\":\" + stringify(\"\" + command) + \",\\\"kind\\\":\" + (kind | 0) +\n"
        "         \",\\\"payload\\\":\" + stringify(\"\" + payload) + \"}\");\n"
        "  });\n"
        "})();\n";
    return script;
}

Result<std::unique_ptr<WebView2Host>> WebView2Host::create(WebViewOptions options, webview2::RuntimeLoader loader,
                                                           Dialogs* dialogs) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->dialogs = dialogs;

    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return fail("the web view needs a single-threaded COM apartment: " + hresult_hex(hr));
    impl->com_initialised = true;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &HostWindow::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("the window class could not be registered: " + system_message(GetLastError()));

    // Icons take PNG data as it is (since Windows Vista).
    if (auto& png = impl->options.default_icon_png; !png.empty()) {
        auto icon = [&](int metric_x, int metric_y) {
            return CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()), TRUE,
                                            0x00030000, GetSystemMetrics(metric_x), GetSystemMetrics(metric_y),
                                            LR_DEFAULTCOLOR);
        };
        impl->icon_big = icon(SM_CXICON, SM_CYICON);
        impl->icon_small = icon(SM_CXSMICON, SM_CYSMICON);
        if (!impl->icon_big) write_diagnostic_line("[webview] the application icon could not be read");
    }

    std::optional<std::filesystem::path> data;
    if (impl->options.data_dir) data = *impl->options.data_dir / "WebView2";
    impl->loader = loader;
    impl->data_folder = data;
    auto result = std::make_shared<HRESULT>(E_PENDING);
    if (auto started = impl->make_environment([result](HRESULT h) { *result = h; }); !started)
        return std::unexpected(started.error());
    pump_until([&] { return *result != E_PENDING; });
    if (FAILED(*result) || !impl->environment)
        return fail("the WebView2 runtime could not create its environment: " +
                    hresult_hex(FAILED(*result) ? *result : E_POINTER));
    return std::unique_ptr<WebView2Host>(new WebView2Host(std::move(impl)));
}

WebView2Host::WebView2Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebView2Host::~WebView2Host() = default;

Result<Window*> WebView2Host::create_window(const WindowDefinition& def) {
    if (impl_->windows.count(def.label)) return fail("a window labelled \"" + def.label + "\" already exists");
    auto window = std::make_unique<MainWindow>(*impl_, def);
    if (auto opened = window->open(); !opened) return std::unexpected(opened.error());
    Window* raw = window.get();
    impl_->windows.emplace(def.label, std::move(window));
    if (def.visible) (void)raw->show();
    return raw;
}

Window* WebView2Host::find_window(const std::string& label) {
    auto it = impl_->windows.find(label);
    return it == impl_->windows.end() ? nullptr : it->second.get();
}

std::string WebView2Host::builtin_origin() const { return builtin_origin_of("main"); }

} // namespace velmora::windows_platform
