#include "platform/windows/single_instance.hpp"

#include <cstdint>
#include <exception>
#include <optional>

#include <shellapi.h>

#include "core/diagnostics.hpp"
#include "platform/windows/text.hpp"

namespace velmora::windows_platform {
namespace {

namespace si = single_instance;

Result<std::wstring> object_name(const std::string& identifier, std::string_view suffix) {
    auto wide = to_wide(identifier + std::string(suffix));
    if (!wide) return fail("the application identifier: " + wide.error().message);
    return wide;
}

// One WM_COPYDATA. Any process on the desktop may send it (the message
// filter lets lower-integrity ones through), so the size is checked before
// anything is read, and the decode and the callback run inside the boundary:
// nothing may unwind into the system's dispatch frames, nor back to the
// process that sent the message.
void receive(const HandOverCallback& callback, const COPYDATASTRUCT& data) noexcept {
    try {
        // dwData is pointer-sized: 1543 plus a multiple of 2^32 is no form of ours.
        if (data.dwData > UINT32_MAX || data.cbData > si::kMaxPayloadBytes) return;
        const std::string_view bytes =
            data.lpData ? std::string_view(static_cast<const char*>(data.lpData), data.cbData) : std::string_view();
        if (auto hand_over = si::decode_payload(static_cast<std::uint32_t>(data.dwData), bytes)) callback(*hand_over);
    } catch (const std::exception& e) {
        write_diagnostic_line(std::string("[single_instance] a hand-over failed: ") + e.what());
    } catch (...) {
        write_diagnostic_line("[single_instance] a hand-over failed");
    }
}

} // namespace

si::HandOver this_launch() {
    si::HandOver mine;
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed > 0) {
        std::wstring dir(needed, L'\0');
        const DWORD got = GetCurrentDirectoryW(needed, dir.data());
        if (got > 0 && got < needed) {
            dir.resize(got);
            mine.working_dir = to_utf8(dir);
        }
    }
    int count = 0;
    LocalPtr<LPWSTR> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
    if (arguments)
        for (int i = 0; i < count; ++i) mine.arguments.push_back(to_utf8(arguments.get()[i]));
    return mine;
}

Win32SingleInstance::Win32SingleInstance(std::string identifier) : identifier_(std::move(identifier)) {}

Win32SingleInstance::~Win32SingleInstance() { release(); }

void Win32SingleInstance::release() {
    window_.reset();
    if (class_ != 0) UnregisterClassW(MAKEINTATOM(class_), this_module());
    class_ = 0;
    callback_.reset();
    if (mutex_ && owner_) ReleaseMutex(mutex_.get());
    owner_ = false;
    mutex_.reset();
}

Result<InstanceRole> Win32SingleInstance::start(const si::HandOver& mine, HandOverCallback on_hand_over) {
    auto role = claim();
    if (!role) return role;
    if (*role == InstanceRole::Second && hand_over(mine) == InstanceRole::Second) return InstanceRole::Second;
    if (auto listening = listen(std::move(on_hand_over)); !listening) return std::unexpected(listening.error());
    return InstanceRole::First;
}

Result<InstanceRole> Win32SingleInstance::claim() {
    if (mutex_) return fail("the instance mutex is already held");
    auto name = object_name(identifier_, si::kMutexSuffix);
    if (!name) return std::unexpected(name.error());
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name->c_str());
    const DWORD error = GetLastError();
    if (!mutex) {
        // Access to an existing mutex is what an elevated first instance's
        // mutex refuses a non-elevated launch (its integrity level and
        // default access list): the instance runs, so this is a second
        // launch, whose message the window's filter lets through.
        if (error == ERROR_ACCESS_DENIED) return InstanceRole::Second;
        return fail("could not create the instance mutex: " + system_message(error));
    }
    mutex_.reset(mutex);
    if (error == ERROR_ALREADY_EXISTS) return InstanceRole::Second;
    owner_ = true;
    return InstanceRole::First;
}

Status Win32SingleInstance::listen(HandOverCallback on_hand_over) {
    if (window_) return fail("the hand-over window already exists");
    auto class_name = object_name(identifier_, si::kWindowClassSuffix);
    if (!class_name) return std::unexpected(class_name.error());
    auto title = object_name(identifier_, si::kWindowTitleSuffix);
    if (!title) return std::unexpected(title.error());

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32SingleInstance::window_procedure;
    wc.hInstance = this_module();
    wc.lpszClassName = class_name->c_str();
    class_ = RegisterClassExW(&wc);
    if (class_ == 0) return fail("could not register the hand-over window class: " + system_message(GetLastError()));

    callback_ = std::make_unique<HandOverCallback>(std::move(on_hand_over));
    window_.reset(CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                                  class_name->c_str(), title->c_str(), 0, 0, 0, 0, 0, nullptr, nullptr,
                                  this_module(), callback_.get()));
    if (!window_) return fail("could not create the hand-over window: " + system_message(GetLastError()));
    // Popup and visible, yet 0 x 0 and layered without attributes: nothing
    // is drawn and, as a tool window, it has no taskbar button.
    SetWindowLongPtrW(window_.get(), GWL_STYLE, WS_POPUP | WS_VISIBLE);
    // Run elevated, the first instance would otherwise drop WM_COPYDATA from
    // a launch at a lower integrity level (the usual double-click), and that
    // launch would end without bringing the window forward. Where the filter
    // cannot be changed the window still serves launches of its own level.
    ChangeWindowMessageFilterEx(window_.get(), WM_COPYDATA, MSGFLT_ALLOW, nullptr);
    return {};
}

bool Win32SingleInstance::take_freed_mutex() {
    if (!mutex_ || owner_) return false;
    const DWORD waited = WaitForSingleObject(mutex_.get(), 0);
    owner_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return owner_;
}

InstanceRole Win32SingleInstance::hand_over(const si::HandOver& mine) {
    auto class_name = object_name(identifier_, si::kWindowClassSuffix);
    auto title = object_name(identifier_, si::kWindowTitleSuffix);
    std::string payload = si::encode_payload(mine.working_dir, mine.arguments);
    std::optional<DWORD> unanswered;  // the error of the last message that was not taken
    // The first instance may still be starting: its mutex exists before its
    // window does. Or it is ending: its window goes as soon as its loop has
    // returned, and its mutex right after.
    for (int look = 0; class_name && title && look < si::kLookAttempts; ++look) {
        if (look > 0) Sleep(static_cast<DWORD>(si::kLookInterval.count()));
        if (take_freed_mutex()) return InstanceRole::First;
        HWND target = FindWindowW(class_name->c_str(), title->c_str());
        if (!target) continue;

        // The running instance brings its window forward when it gets the
        // message; the system lets it only with the foreground's consent.
        DWORD process = 0;
        GetWindowThreadProcessId(target, &process);
        if (process != 0) AllowSetForegroundWindow(process);

        COPYDATASTRUCT data{};
        data.dwData = si::kFormNul;
        data.cbData = static_cast<DWORD>(payload.size());
        data.lpData = payload.data();
        DWORD_PTR answer = 0;
        if (SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                                static_cast<UINT>(si::kSendTimeout.count()), &answer))
            return InstanceRole::Second;
        unanswered = GetLastError();
        // A first instance that hangs is given up on, unless it let go of the
        // mutex while the message waited (an exit clean-up that took long);
        // any other failure is a window that went while the message waited.
        if (*unanswered == ERROR_TIMEOUT) {
            if (take_freed_mutex()) return InstanceRole::First;
            break;
        }
    }
    log_record(LogLevel::Error,
               unanswered ? si::forward_failed_record(*unanswered) : std::string(si::kTargetNotFound));
    return InstanceRole::Second;
}

LRESULT CALLBACK Win32SingleInstance::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_NCCREATE:
    case WM_CREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        break;
    }
    case WM_COPYDATA: {
        const auto* callback = reinterpret_cast<const HandOverCallback*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (callback && *callback && data) receive(*callback, *data);
        return 1;
    }
    case WM_DESTROY:
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace velmora::windows_platform
