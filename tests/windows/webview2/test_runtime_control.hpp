// What the web view host tests see of the test runtime (test_runtime.cpp):
// the calls the host made on its objects, and the events the tests fire at
// the host. Both sides are built by the same compiler in the same build, so
// this plain C++ interface crosses the DLL boundary.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace velmora::windows_test {

// The response the host set on a web-resource request, read back through the
// runtime's own objects: status, reason, header block and the body stream.
struct FiredResponse {
    bool answered = false;
    int status = 0;
    std::wstring reason;
    std::wstring headers;
    std::string body;
};

struct FiredNewWindow {
    bool handled = false;
    bool deferral_taken = false;
    bool deferral_completed = false;
    int new_view = -1;  // index of the web view the host set as the new window
};

class TestRuntimeControl {
public:
    virtual void reset() = 0;
    virtual int environments() = 0;
    virtual std::wstring user_data_folder() = 0;
    virtual int views() = 0;
    virtual HWND parent(int view) = 0;
    virtual RECT bounds(int view) = 0;
    virtual bool visible(int view) = 0;
    virtual bool closed(int view) = 0;
    virtual bool web_messages_enabled(int view) = 0;
    virtual bool host_objects_allowed(int view) = 0;
    virtual bool dev_tools_enabled(int view) = 0;
    // The address of the view's top document, as get_Source reports it: a
    // navigation the page made (Navigate and message() set it too).
    virtual void set_source(int view, const std::wstring& uri) = 0;
    // "<uri> <context>" for each AddWebResourceRequestedFilter, in order.
    virtual std::vector<std::wstring> filters(int view) = 0;
    virtual std::vector<std::wstring> scripts(int view) = 0;
    virtual std::vector<std::wstring> navigations(int view) = 0;
    // Fires WebResourceRequested when a filter of the view matches `uri`.
    virtual FiredResponse request(int view, const std::wstring& uri, const std::wstring& method) = 0;
    // Fires WebMessageReceived for a message the page posted as a string
    // (`as_string`) or as the JSON value `message`; returns the replies the
    // host posted with PostWebMessageAsJson meanwhile.
    virtual std::vector<std::wstring> message(int view, const std::wstring& source, const std::wstring& message,
                                              bool as_string) = 0;
    // Fires NewWindowRequested, whose IsUserInitiated is `user_initiated`,
    // and pumps messages until a deferral the host took is completed (not
    // while completions are held).
    virtual FiredNewWindow new_window(int view, const std::wstring& uri, bool user_initiated = true) = 0;
    // The request of the last new_window() as it stands now: a completion
    // released since may have settled it.
    virtual FiredNewWindow last_new_window() = 0;
    // How the following CreateCoreWebView2Controller calls end, until
    // reset(): S_OK, or a failure the call itself returns (`at_call`) or its
    // completion reports with no controller (`in_completion`).
    virtual void fail_controllers(HRESULT at_call, HRESULT in_completion) = 0;
    // Until release_completions(), completions (environment, controller,
    // script) wait instead of arriving, as a runtime slow to answer; then
    // they arrive through the message queue. Returns how many arrived.
    virtual void hold_completions() = 0;
    virtual int release_completions() = 0;
    // Fires PermissionRequested for a permission kind asked by the page at
    // `uri`; returns the state the host left (0 default, 1 allow, 2 deny).
    virtual int permission(int view, int kind, const std::wstring& uri) = 0;
    // Fires ProcessFailed of a kind; returns how often the host reloaded.
    virtual int process_failed(int view, int kind) = 0;
    // What the last environment was created with: the runtime type (0
    // installed, 1 Fixed Version; -1 before any) and the browser arguments
    // its options carried.
    virtual int runtime_type() = 0;
    virtual std::wstring browser_arguments() = 0;
    // The browser process ends: every web view the host has not closed is
    // closed by the runtime and told with ProcessFailed of the
    // browser-process kind. Returns how many were told.
    virtual int browser_process_exited() = 0;
    // The page's process stops answering: ExecuteScript completions wait
    // from now on, and ProcessFailed of the unresponsive kind is fired.
    virtual void hang(int view) = 0;
    // It answers again: the waiting completions arrive through the queue.
    virtual void recover(int view) = 0;
    // The scripts the host ran with ExecuteScript, in order.
    virtual std::vector<std::wstring> executed_scripts(int view) = 0;

protected:
    ~TestRuntimeControl() = default;
};

using TestRuntimeControlFn = TestRuntimeControl* (*)();

} // namespace velmora::windows_test
