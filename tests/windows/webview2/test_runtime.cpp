// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, built for
// the host tests: it exports the runtime's creation function and implements
// the interfaces the host declares, recording what the host does and firing
// the events the tests ask for. Completions arrive later, through the
// thread's message queue, as the real runtime's do.
#include <cwchar>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <wrl/client.h>

#include "platform/windows/webview2/webview2_abi.hpp"
#include "test_runtime_control.hpp"

using Microsoft::WRL::ComPtr;
using velmora::windows_test::FiredNewWindow;
using velmora::windows_test::FiredResponse;

namespace {

// Stands for a whole method body, which is why the declarations that use it end without a
// semicolon. A host that starts to call such a method gets E_NOTIMPL, with the out parameters
// untouched.
#define NOT_USED \
    { return E_NOTIMPL; }

// The COM base of the objects in this runtime: one interface and a plain reference count. The
// count is not atomic, so an object must be used on one thread, the one that runs the message
// queue.
template <class I>
class Unknown : public I {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // Just IUnknown and the one interface are known. A query for a later version of it gets
        // E_NOINTERFACE and a null pointer, so the host sees a runtime without the newer
        // interfaces.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(I))) {
            *out = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local because `delete this` takes refs_ with it, and the result is still to be
        // returned.
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    virtual ~Unknown() = default;

private:
    // Starts at 1, a reference that belongs to whoever called new. make() hands it to a ComPtr,
    // and CreateWebResourceResponse hands it to its caller.
    ULONG refs_ = 1;
};

template <class T, class... A>
ComPtr<T> make(A&&... args) {
    ComPtr<T> p;
    // Attach takes over the reference the object was born with. Assigning the pointer would add a
    // second one, and the object would never be deleted.
    p.Attach(new T(std::forward<A>(args)...));
    return p;
}

// COM strings handed out belong to the caller, who frees them with CoTaskMemFree, so each getter
// makes a new copy. "GET" takes (3 + 1) * 2 = 8 bytes. The result is null when the allocation
// fails.
LPWSTR task_copy(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out) wcscpy(out, text.c_str());
    return out;
}

// Completions run from the message queue of the thread that asked; while
// held, they wait in g_held.
std::deque<std::function<void()>> g_later;
// Filled by later() while g_holding is set, and emptied by release_completions() in the order the
// tasks came, or by reset() without running them.
std::deque<std::function<void()>> g_held;
bool g_holding = false;
// Made by the first call to later() and kept from then on. Its messages arrive on the thread that
// made it and the queues have no lock, so all calls to later() must come from that thread.
HWND g_later_window = nullptr;

// This DLL's own handle: a copy of the runtime loaded from another folder
// registers a queue window class of its own.
extern "C" IMAGE_DOS_HEADER __ImageBase;

// The first message runs the whole queue, along with tasks that these tasks add. The messages
// posted for the others then find it empty and do nothing.
LRESULT CALLBACK later_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP) {
        while (!g_later.empty()) {
            // Taken off the queue before it runs: a task calls into the host, which may queue more
            // work or pump messages and so enter this procedure again. Left at the front, the same
            // task would run twice.
            auto task = std::move(g_later.front());
            g_later.pop_front();
            task();
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void later(std::function<void()> task) {
    // Decided when the task is queued. Tasks already in g_later when holding begins still run.
    if (g_holding) {
        g_held.push_back(std::move(task));
        return;
    }
    if (!g_later_window) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = later_proc;
        wc.hInstance = reinterpret_cast<HINSTANCE>(&__ImageBase);
        wc.lpszClassName = L"VelmoraTestRuntimeQueue";
        RegisterClassW(&wc);
        // A message-only window: it is never shown and receives no broadcasts, but the thread's
        // ordinary message loop serves it.
        g_later_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         wc.hInstance, nullptr);
    }
    g_later.push_back(std::move(task));
    PostMessageW(g_later_window, WM_APP, 0, 0);
}

// Lets the calling thread's messages run until `done` holds. It gives up without a word after
// 10000 rounds, at least ten seconds when no messages come, so the caller has to look at the state
// afterwards and not take it as reached.
void pump_until(const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            Sleep(1);
        }
    }
}

bool wildcard_match(const wchar_t* pattern, const wchar_t* text) {
    if (*pattern == L'\0') return *text == L'\0';
    if (*pattern == L'*') return wildcard_match(pattern + 1, text) || (*text && wildcard_match(pattern, text + 1));
    return *text && (*pattern == L'?' || *pattern == *text) && wildcard_match(pattern + 1, text + 1);
}

class Settings final : public Unknown<ICoreWebView2Settings> {
public:
    // These start switched on, so a test that reads false knows that the host switched the setting
    // off.
    bool web_messages = true;   // the runtime's defaults
    bool host_objects = true;
    bool dev_tools = true;
    HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) override NOT_USED
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) override {
        *v = web_messages;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
        web_messages = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) override NOT_USED
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) override NOT_USED
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) override {
        *v = dev_tools;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override {
        dev_tools = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) override NOT_USED
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* v) override {
        *v = host_objects;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
        host_objects = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) override NOT_USED
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) override NOT_USED
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) override NOT_USED
};

// Completing has no effect of its own; new_window() watches the flag while it pumps messages.
class Deferral final : public Unknown<ICoreWebView2Deferral> {
public:
    bool completed = false;
    HRESULT STDMETHODCALLTYPE Complete() override {
        completed = true;
        return S_OK;
    }
};

class Request final : public Unknown<ICoreWebView2WebResourceRequest> {
public:
    Request(std::wstring uri, std::wstring method) : uri_(std::move(uri)), method_(std::move(method)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
        *v = task_copy(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* v) override {
        *v = task_copy(method_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_Content(IStream**) override NOT_USED
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override NOT_USED

private:
    std::wstring uri_, method_;
};

class Response final : public Unknown<ICoreWebView2WebResourceResponse> {
public:
    // Reason and headers may be null and are then kept as empty strings. The stream is shared, not
    // copied.
    Response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers)
        : content_(content), status_(status), reason_(reason ? reason : L""), headers_(headers ? headers : L"") {}
    // The header block as CreateWebResourceResponse received it.
    const std::wstring& header_block() const { return headers_; }
    // Hands out the same stream each time, with its read position, so a body that has been read to
    // its end does not start over by itself.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** v) override { return content_.CopyTo(v); }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* v) override {
        content_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* v) override {
        *v = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int v) override {
        status_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* v) override {
        *v = task_copy(reason_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override NOT_USED

private:
    ComPtr<IStream> content_;
    int status_;
    std::wstring reason_, headers_;
};

// One fired resource request. It offers no deferral, so the host has to put its response before
// its handler returns, which is when request() looks for it. The context it reports is always a
// document's.
class ResourceArgs final : public Unknown<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    ResourceArgs(std::wstring uri, std::wstring method) : request_(make<Request>(std::move(uri), std::move(method))) {}
    // Null until the host answers; request() reports that as not answered.
    ComPtr<ICoreWebView2WebResourceResponse> response;
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** v) override { return request_.CopyTo(v); }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** v) override {
        return response.CopyTo(v);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* v) override {
        response = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* v) override {
        *v = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }

private:
    ComPtr<ICoreWebView2WebResourceRequest> request_;
};

// `as_string` says whether the page posted a string. If not, the text given by the test must
// already be JSON, since it is handed on unchanged.
class MessageArgs final : public Unknown<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::wstring message, bool as_string)
        : source_(std::move(source)), message_(std::move(message)), as_string_(as_string) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
        *v = task_copy(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override {
        if (!as_string_) {
            *v = task_copy(message_);
            return S_OK;
        }
        // A posted string becomes a JSON string: quotes and backslashes get a backslash in front,
        // so a"b is handed over as "a\"b" with its outer quotes.
        std::wstring json = L"\"";
        for (wchar_t c : message_) {
            if (c == L'"' || c == L'\\') json += L'\\';
            json += c;
        }
        *v = task_copy(json + L"\"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
        *v = nullptr;
        // A message that is no string is refused here, as the real runtime does, with the out
        // pointer already null so that the host may free it regardless.
        if (!as_string_) return E_INVALIDARG;
        *v = task_copy(message_);
        return S_OK;
    }

private:
    std::wstring source_, message_;
    bool as_string_;
};

// Holds what the host decides about a new window. g_last_new_window keeps it alive after the
// event, because with a deferral the host may fill it in later, when the new view's completion
// runs.
class NewWindowArgs final : public Unknown<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    NewWindowArgs(std::wstring uri, bool user_initiated) : uri_(std::move(uri)), user_initiated_(user_initiated) {}
    ComPtr<ICoreWebView2> new_window;
    ComPtr<Deferral> deferral;
    BOOL handled = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
        *v = task_copy(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* v) override {
        new_window = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** v) override { return new_window.CopyTo(v); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
        handled = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
        *v = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
        *v = user_initiated_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override {
        // Asking again gives the same deferral, so completing it once is enough. It stays null
        // when the host decides inside its handler, and that is how last_new_window() tells the
        // two ways apart.
        if (!deferral) deferral = make<Deferral>();
        return deferral.CopyTo(v);
    }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override NOT_USED

private:
    std::wstring uri_;
    bool user_initiated_;
};

class PermissionArgs final : public Unknown<ICoreWebView2PermissionRequestedEventArgs> {
public:
    PermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind, std::wstring uri) : kind_(kind), uri_(std::move(uri)) {}
    // Stays at the default unless the host decides, so a test can tell a refusal from no answer.
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
        *v = task_copy(uri_.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* v) override {
        *v = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
        *v = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* v) override {
        *v = state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE v) override {
        state = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override NOT_USED

private:
    COREWEBVIEW2_PERMISSION_KIND kind_;
    std::wstring uri_;
};

class ProcessFailedArgs final : public Unknown<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override {
        *v = kind_;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// One web view's page. What the host does is recorded in the lists, and what it subscribes to is
// kept in the handler pointers, which Control calls to fire events. Nothing is loaded or run, so
// neither navigating nor reloading fires events by itself.
class CoreView final : public Unknown<ICoreWebView2> {
public:
    // The same object for the life of the view: what the host sets through get_Settings is what
    // the tests read back.
    ComPtr<Settings> settings = make<Settings>();
    std::vector<std::wstring> filters, scripts, navigations, replies;
    std::wstring source;  // the top document's address
    // Each event has room for one handler: adding another replaces it. Null means the host has not
    // subscribed, which Control checks before it fires.
    ComPtr<ICoreWebView2WebResourceRequestedEventHandler> on_resource;
    ComPtr<ICoreWebView2WebMessageReceivedEventHandler> on_message;
    ComPtr<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
    ComPtr<ICoreWebView2PermissionRequestedEventHandler> on_permission;
    ComPtr<ICoreWebView2ProcessFailedEventHandler> on_process_failed;
    int reloads = 0;
    // ExecuteScript's scripts, in order; while the page is hung, their
    // completions wait here, as a page process that does not answer keeps
    // them.
    std::vector<std::wstring> executed;
    bool hung = false;
    // Filled by ExecuteScript while `hung` is set; recover() sends them on their way and empties
    // it.
    std::vector<ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> held_scripts;

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** v) override { return settings.CopyTo(v); }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
        *v = task_copy(source);
        return S_OK;
    }
    // Records the address and at once makes it the top document's, as if the page had loaded.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        navigations.emplace_back(uri);
        source = uri;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                      EventRegistrationToken* token) override {
        on_permission = h;
        // The tokens are fixed numbers, as the remove methods are not implemented and nothing has
        // to find a handler by its token.
        token->value = 23;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* token) override {
        on_process_failed = h;
        token->value = 25;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        scripts.emplace_back(script);
        // Ids count from the scripts added so far: the first is script-1, the second script-2.
        std::wstring id = L"script-" + std::to_wstring(scripts.size());
        // The host may let go of its handler as soon as the call returns, so a reference of our
        // own keeps it until the completion has run. The handler may also be null, and then the
        // script is just recorded.
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> kept(handler);
        if (kept) later([kept, id] { kept->Invoke(S_OK, id.c_str()); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override NOT_USED
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        executed.emplace_back(script);
        ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> kept(handler);
        if (!kept) return S_OK;
        // A hung page still accepts the script and the call succeeds; just the completion is
        // missing. That is what the host sees of a page that does not answer.
        if (hung) held_scripts.push_back(kept);
        else later([kept] { kept->Invoke(S_OK, L"0"); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*, ICoreWebView2CapturePreviewCompletedHandler*) override NOT_USED
    HRESULT STDMETHODCALLTYPE Reload() override {
        ++reloads;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        // message() clears this list first and returns it afterwards, so it ties the host's
        // answers to the message that caused them.
        replies.emplace_back(json);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        on_message = h;
        token->value = 34;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override NOT_USED
    HRESULT STDMETHODCALLTYPE GoBack() override NOT_USED
    HRESULT STDMETHODCALLTYPE GoForward() override NOT_USED
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override NOT_USED
    HRESULT STDMETHODCALLTYPE Stop() override NOT_USED
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        on_new_window = h;
        token->value = 44;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override NOT_USED
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override NOT_USED
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override NOT_USED
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override NOT_USED
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       EventRegistrationToken* token) override {
        on_resource = h;
        token->value = 55;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                            const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        filters.push_back(std::wstring(uri) + L" " + std::to_wstring(static_cast<int>(context)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override NOT_USED
};

// The host's handle on one web view. It keeps the window, the bounds and the visibility as the
// host last set them, for Control to read, and moves no window itself.
class Controller final : public Unknown<ICoreWebView2Controller> {
public:
    explicit Controller(HWND parent_window) : parent(parent_window) {}
    HWND parent;
    RECT bounds{};
    // Starts as false, so a true can only come from the host.
    bool visible = false;
    bool closed = false;
    ComPtr<CoreView> view = make<CoreView>();

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
        *v = visible;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        visible = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* v) override {
        *v = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT v) override {
        bounds = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override NOT_USED
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override NOT_USED
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override NOT_USED
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* v) override {
        *v = parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override NOT_USED
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    // A real runtime takes its time to close a web view; a program started
    // with VELMORA_TEST_RUNTIME_CLOSE_MS set waits that long here.
    HRESULT STDMETHODCALLTYPE Close() override {
        // Set before the wait, and the view is not let go: a closed controller still hands out its
        // view and keeps its place in g_controllers.
        closed = true;
        wchar_t ms[16] = {};
        // Blocks the thread that closes the view, as a slow runtime would. A value that is no
        // number counts as 0.
        if (GetEnvironmentVariableW(L"VELMORA_TEST_RUNTIME_CLOSE_MS", ms, 16) > 0) Sleep(wcstoul(ms, nullptr, 10));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override { return view.CopyTo(v); }
};

// A view's place in this list is the number the tests use for it. Closed views stay in until
// reset(), so the numbers of the others do not shift.
std::vector<ComPtr<Controller>> g_controllers;
int g_environments = 0;
std::wstring g_user_data_folder;
// -1 until the creation function has accepted a call, since 0 is a real type.
int g_runtime_type = -1;
std::wstring g_browser_arguments;
ComPtr<NewWindowArgs> g_last_new_window;
// A controller can fail in two places: the call itself returns the first value, and the completion
// delivers the second. fail_controllers() sets both.
HRESULT g_controller_call = S_OK;
HRESULT g_controller_completion = S_OK;

class Environment final : public Unknown<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // The parent must be a live window when the call is made; it is not looked at again when
        // the completion runs.
        if (!IsWindow(parent)) return E_INVALIDARG;
        // A call that fails never runs its handler, so the host must deal with the returned error
        // and not wait for a completion.
        if (FAILED(g_controller_call)) return g_controller_call;
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> kept(handler);
        // The completion's result is captured now: a later fail_controllers() does not change
        // controllers already asked for.
        later([kept, parent, completion = g_controller_completion] {
            if (FAILED(completion)) {
                kept->Invoke(completion, nullptr);
                return;
            }
            auto controller = make<Controller>(parent);
            // Listed before the handler runs, so the view already has its number when the host
            // starts to set it up.
            g_controllers.push_back(controller);
            kept->Invoke(S_OK, controller.Get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                        LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        *response = new Response(content, status, reason, headers);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override {
        *v = task_copy(L"0.0.0.1-test");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override NOT_USED
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override NOT_USED
};

// An unknown number throws std::out_of_range, a negative one too, since it turns into a huge
// size_t. The pointer is borrowed from the controller in the list.
CoreView* view_at(int i) { return g_controllers.at(static_cast<size_t>(i))->view.Get(); }

// The tests' side of the runtime. It has no state of its own: it reads and writes the globals of
// this DLL, and it fires events by calling the host's handlers directly, so a handler has returned
// by the time the firing method goes on.
class Control final : public velmora::windows_test::TestRuntimeControl {
public:
    void reset() override {
        // Lets go of this list's references; a controller the host still holds lives on but no
        // longer has a number.
        g_controllers.clear();
        g_environments = 0;
        g_user_data_folder.clear();
        g_runtime_type = -1;
        g_browser_arguments.clear();
        g_controller_call = g_controller_completion = S_OK;
        g_holding = false;
        // Held completions are dropped without being run, so a host still waiting for one never
        // hears of it. Tasks already in g_later are not touched.
        g_held.clear();
        g_last_new_window.Reset();
    }
    int environments() override { return g_environments; }
    std::wstring user_data_folder() override { return g_user_data_folder; }
    int runtime_type() override { return g_runtime_type; }
    std::wstring browser_arguments() override { return g_browser_arguments; }
    // Counts closed views as well; closed() tells them apart.
    int views() override { return static_cast<int>(g_controllers.size()); }
    HWND parent(int v) override { return g_controllers.at(v)->parent; }
    RECT bounds(int v) override { return g_controllers.at(v)->bounds; }
    bool visible(int v) override { return g_controllers.at(v)->visible; }
    bool closed(int v) override { return g_controllers.at(v)->closed; }
    bool web_messages_enabled(int v) override { return view_at(v)->settings->web_messages; }
    bool host_objects_allowed(int v) override { return view_at(v)->settings->host_objects; }
    bool dev_tools_enabled(int v) override { return view_at(v)->settings->dev_tools; }
    void set_source(int v, const std::wstring& uri) override { view_at(v)->source = uri; }
    std::vector<std::wstring> filters(int v) override { return view_at(v)->filters; }
    std::vector<std::wstring> scripts(int v) override { return view_at(v)->scripts; }
    std::vector<std::wstring> navigations(int v) override { return view_at(v)->navigations; }

    // Plays a page's request. It reaches the host just when one of its filters matches the address
    // and it has subscribed, as in the real runtime; otherwise the result comes back with nothing
    // filled in. The method and the context play no part in the matching.
    FiredResponse request(int v, const std::wstring& uri, const std::wstring& method) override {
        FiredResponse fired;
        CoreView* view = view_at(v);
        bool matches = false;
        for (const std::wstring& filter : view->filters) {
            std::wstring pattern = filter.substr(0, filter.rfind(L' '));
            matches = matches || wildcard_match(pattern.c_str(), uri.c_str());
        }
        if (!matches || !view->on_resource) return fired;
        auto args = make<ResourceArgs>(uri, method);
        view->on_resource->Invoke(view, args.Get());
        if (!args->response) return fired;
        fired.answered = true;
        args->response->get_StatusCode(&fired.status);
        LPWSTR reason = nullptr;
        args->response->get_ReasonPhrase(&reason);
        fired.reason = reason ? reason : L"";
        // get_ReasonPhrase gave us a copy of our own to free.
        CoTaskMemFree(reason);
        // The header interface is not implemented, so the block is read from the object itself.
        // The cast relies on the response having been made by CreateWebResourceResponse.
        fired.headers = static_cast<Response*>(args->response.Get())->header_block();
        ComPtr<IStream> stream;
        if (SUCCEEDED(args->response->get_Content(&stream)) && stream) {
            char buffer[4096];
            ULONG got = 0;
            while (stream->Read(buffer, sizeof buffer, &got) == S_OK && got > 0) fired.body.append(buffer, got);
            // A stream may deliver its last bytes along with S_FALSE, which ends the loop before
            // they are added. With 5000 bytes the first read gives 4096 and S_OK; if the second
            // gives 904 and S_FALSE, those 904 are added here. After a read that gave nothing,
            // `got` is 0 and nothing is added twice.
            if (got > 0) fired.body.append(buffer, got);
        }
        return fired;
    }

    // Returns the replies the host posted before its handler returned; those it posts later are
    // not among them.
    std::vector<std::wstring> message(int v, const std::wstring& source, const std::wstring& text,
                                      bool as_string) override {
        CoreView* view = view_at(v);
        view->replies.clear();
        // The message comes from the document now in the view.
        view->source = source;
        // With web messages switched off the message is lost, as it would be in a real view, and
        // the result is empty.
        if (view->on_message && view->settings->web_messages) {
            auto args = make<MessageArgs>(source, text, as_string);
            view->on_message->Invoke(view, args.Get());
        }
        return view->replies;
    }

    FiredNewWindow new_window(int v, const std::wstring& uri, bool user_initiated) override {
        CoreView* view = view_at(v);
        if (!view->on_new_window) return FiredNewWindow{};
        auto args = make<NewWindowArgs>(uri, user_initiated);
        // Stored before the handler runs, because last_new_window() below reads it from there, and
        // so can a test later on.
        g_last_new_window = args;
        view->on_new_window->Invoke(view, args.Get());
        // A host that took a deferral finishes once its new controller is ready, which needs the
        // queue to run. While completions are held that cannot happen, so waiting would just use
        // up all the rounds; the test calls last_new_window() after releasing them instead.
        if (args->deferral && !g_holding) pump_until([&] { return args->deferral->completed; });
        return last_new_window();
    }

    FiredNewWindow last_new_window() override {
        FiredNewWindow fired;
        NewWindowArgs* args = g_last_new_window.Get();
        if (!args) return fired;
        fired.deferral_taken = args->deferral != nullptr;
        fired.deferral_completed = args->deferral && args->deferral->completed;
        fired.handled = args->handled;
        // Turns the view the host put into the event back into its number. When the host gave
        // none, new_view keeps its initial value.
        for (size_t i = 0; i < g_controllers.size(); ++i)
            if (args->new_window && g_controllers[i]->view.Get() == args->new_window.Get())
                fired.new_view = static_cast<int>(i);
        return fired;
    }

    // Holds for each controller asked for from now on, until it is called again or reset() runs.
    // When `at_call` is a failure the second value is never reached.
    void fail_controllers(HRESULT at_call, HRESULT in_completion) override {
        g_controller_call = at_call;
        g_controller_completion = in_completion;
    }

    void hold_completions() override { g_holding = true; }

    int release_completions() override {
        // Cleared first: with it still set, later() would put each task back into g_held and the
        // loop below would never end.
        g_holding = false;
        const int released = static_cast<int>(g_held.size());
        while (!g_held.empty()) {
            later(std::move(g_held.front()));
            g_held.pop_front();
        }
        // Runs the released tasks and those they queue in turn. The number returned counts just
        // the ones that were held.
        pump_until([] { return g_later.empty(); });
        return released;
    }

    int permission(int v, int kind, const std::wstring& uri) override {
        CoreView* view = view_at(v);
        auto args = make<PermissionArgs>(static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind), uri);
        if (view->on_permission) view->on_permission->Invoke(view, args.Get());
        // The default state comes back both when the host has not subscribed and when its handler
        // left the state alone.
        return static_cast<int>(args->state);
    }

    int process_failed(int v, int kind) override {
        CoreView* view = view_at(v);
        auto args = make<ProcessFailedArgs>(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
        if (view->on_process_failed) view->on_process_failed->Invoke(view, args.Get());
        // The view's reloads since it was made, not just those this event led to, so a test firing
        // several events sees the number grow.
        return view->reloads;
    }

    int browser_process_exited() override {
        // Every web view the host has not closed goes with the browser
        // process and is told so; it can never load anything again.
        std::vector<int> told;
        // The views are picked before the first is told, so what the handlers do in answer, such
        // as closing views or opening new ones, does not change who is told or the number
        // returned.
        for (size_t i = 0; i < g_controllers.size(); ++i)
            if (!g_controllers[i]->closed) told.push_back(static_cast<int>(i));
        for (int v : told) {
            // Marked before its handler runs, so closed() is true for these views even if the host
            // never calls Close().
            g_controllers[static_cast<size_t>(v)]->closed = true;
            process_failed(v, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        }
        return static_cast<int>(told.size());
    }

    void hang(int v) override {
        // Set before the event is fired: a script the host runs from inside its handler already
        // has its completion held back.
        view_at(v)->hung = true;
        process_failed(v, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    }

    void recover(int v) override {
        CoreView* view = view_at(v);
        view->hung = false;
        // The completions go through later(), so none of them runs inside this loop and
        // held_scripts cannot change under it. If completions are being held, they wait on in
        // g_held.
        for (auto& kept : view->held_scripts) later([kept] { kept->Invoke(S_OK, L"0"); });
        view->held_scripts.clear();
    }

    std::vector<std::wstring> executed_scripts(int v) override { return view_at(v)->executed; }
};

// One for each loaded copy of this DLL, like the globals it reads. That is why a test can ask one
// copy what it was given without seeing another's calls.
Control g_control;

std::string utf8(const std::wstring& text) {
    // The first call just measures, the second one writes. The length is passed explicitly, so no
    // terminator is counted or written: a single é gives n = 2.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Appends `line` to the file an environment variable of the process names;
// nothing when it names none.
void append_to_named_file(const wchar_t* variable, const std::wstring& line) {
    wchar_t path[MAX_PATH] = {};
    if (GetEnvironmentVariableW(variable, path, MAX_PATH) == 0) return;
    // Opened for appending, so each write goes to the end, and created when missing. Other
    // processes may read and write the file meanwhile, so several programs can share one record.
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // The line and its end go out in one write, so that lines from different processes do not get
    // mixed.
    const std::string text = utf8(line) + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// A program started with VELMORA_TEST_RUNTIME_MENU_PROBE set (the shell
// under test, which loads this runtime) writes each popup menu of its own
// that opens to that file, one "<text>\t<state>" line per item (GetMenuState's
// flags in hex): the menus of another process cannot be read from outside
// under Wine.
DWORD WINAPI probe_menus(void*) {
    wchar_t path[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"VELMORA_TEST_RUNTIME_MENU_PROBE", path, MAX_PATH) == 0) return 0;
    // The menu window written last. It keeps one open menu from being written again every 20
    // milliseconds.
    HWND reported = nullptr;
    for (;;) {
        Sleep(20);
        HWND open = nullptr;
        // #32768 is the system's class for popup menu windows. Passing the last window found
        // continues the search after it. Menus of other processes are skipped, and of several that
        // fit the last one found is taken.
        for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w;
             w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == GetCurrentProcessId() && IsWindowVisible(w)) open = w;
        }
        if (!open || open == reported) {
            // Forgotten once no menu is open, so a menu opened later is written even if its window
            // has the same handle.
            if (!open) reported = nullptr;
            continue;
        }
        HMENU menu = reinterpret_cast<HMENU>(SendMessageW(open, MN_GETHMENU, 0, 0));
        const int count = menu ? GetMenuItemCount(menu) : -1;
        // A menu that is not ready or has no items is not marked as reported, so the next round
        // tries it again.
        if (count <= 0) continue;
        std::wstring text;
        for (int i = 0; i < count; ++i) {
            wchar_t label[256] = {};
            GetMenuStringW(menu, static_cast<UINT>(i), label, 256, MF_BYPOSITION);
            wchar_t state[16] = {};
            // The state is a set of flags: an ordinary item gives 0, a grayed one 1, a checked one
            // 8.
            swprintf(state, 16, L"%x", GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION));
            text += std::wstring(label) + L"\t" + state + L"\n";
        }
        // Whole or not at all: written beside it, then moved in place.
        const std::wstring partial = std::wstring(path) + L".partial";
        HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        const std::string bytes = utf8(text);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
        MoveFileExW(partial.c_str(), path, MOVEFILE_REPLACE_EXISTING);
        // Set just here, after the writing; a round that could not open its file has left it
        // unchanged and is repeated.
        reported = open;
    }
}

} // namespace

// The runtime's creation function, as the shell's loader calls it: for an
// installed runtime (true, 0, …) or a Fixed Version one (true, 1, …).
// A program started with VELMORA_TEST_RUNTIME_RECORD set appends what it was
// given to that file, one line per call.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Checked before anything is recorded, so a refused call does not count as an environment and
    // leaves what the last one was given.
    if (!check_running_instance || (runtime_type != 0 && runtime_type != 1) || !handler) return E_INVALIDARG;
    ++g_environments;
    g_runtime_type = runtime_type;
    g_user_data_folder = user_data_folder ? user_data_folder : L"";
    // Cleared for each call, or a call without options would seem to have been given the arguments
    // of the one before it.
    g_browser_arguments.clear();
    if (options) {
        ComPtr<ICoreWebView2EnvironmentOptions> read;
        // The options are read through the interface, as the real runtime does, so the host's
        // object has to answer the query for it. If it does not, the creation fails here and no
        // completion follows.
        if (FAILED(options->QueryInterface(__uuidof(ICoreWebView2EnvironmentOptions),
                                           reinterpret_cast<void**>(read.GetAddressOf()))))
            return E_NOINTERFACE;
        LPWSTR arguments = nullptr;
        if (SUCCEEDED(read->get_AdditionalBrowserArguments(&arguments)) && arguments) g_browser_arguments = arguments;
        // The host's object handed over a copy; freeing a null pointer does nothing.
        CoTaskMemFree(arguments);
    }
    // Type, data folder and arguments are separated by tabs, for example type=1, then
    // udf=C:\velmora data\WebView2, then args=--disable-gpu.
    append_to_named_file(L"VELMORA_TEST_RUNTIME_RECORD", L"type=" + std::to_wstring(runtime_type) + L"\tudf=" +
                                                             g_user_data_folder + L"\targs=" + g_browser_arguments);
    // One probe is enough for this copy of the DLL, however many environments are made. Closing
    // the handle does not stop the thread, and without the variable set it ends at once.
    static bool probing = false;
    if (!probing) {
        probing = true;
        if (HANDLE thread = CreateThread(nullptr, 0, &probe_menus, nullptr, 0, nullptr)) CloseHandle(thread);
    }
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> kept(handler);
    // The environment is made when the completion runs, and our reference goes when the lambda
    // returns, so the host must take its own in the handler to keep it.
    later([kept] {
        auto environment = make<Environment>();
        kept->Invoke(S_OK, environment.Get());
    });
    return S_OK;
}

// Found by name with GetProcAddress, hence the plain C name. The object belongs to the DLL:
// callers must not delete it, and the pointer is good while the DLL stays loaded.
extern "C" __declspec(dllexport) velmora::windows_test::TestRuntimeControl* velmora_test_runtime() {
    return &g_control;
}
