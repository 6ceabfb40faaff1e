#include "platform/windows/event_loop.hpp"

#include <exception>
#include <string>

#include "core/diagnostics.hpp"
#include "platform/windows/text.hpp"

namespace velmora::windows_platform {
namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kExit = WM_APP + 2;

} // namespace

Result<std::unique_ptr<Win32EventLoop>> Win32EventLoop::create() {
    std::unique_ptr<Win32EventLoop> loop(new Win32EventLoop());
    loop->class_ = WindowClass(L"velmora-event-loop", &Win32EventLoop::window_procedure);
    if (!loop->class_.valid())
        return fail("could not create the event loop: " + system_message(GetLastError()));
    loop->window_.reset(CreateWindowExW(0, loop->class_.name(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        this_module(), loop.get()));
    if (!loop->window_) return fail("could not create the event loop: " + system_message(GetLastError()));
    return loop;
}

Win32EventLoop::~Win32EventLoop() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    tasks_.clear();
    // The window goes with its queued wake-ups; nothing reaches this object
    // afterwards.
}

LRESULT CALLBACK Win32EventLoop::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32EventLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kRunTasks) {
        self->drain();
        return 0;
    }
    if (self && message == kExit) {
        // PostQuitMessage acts on the calling thread's queue, so it is called
        // here, on the loop's thread, whichever thread asked.
        PostQuitMessage(static_cast<int>(wparam));
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void Win32EventLoop::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
        wake_pending_ = false;
    }
    for (auto& task : batch) {
        // Nothing may unwind into the system's dispatch frames.
        try {
            task();
        } catch (const std::exception& e) {
            write_diagnostic_line(std::string("[event loop] a posted task failed: ") + e.what());
        } catch (...) {
            write_diagnostic_line("[event loop] a posted task failed");
        }
    }
}

bool Win32EventLoop::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    if (!wake_pending_) {
        // A full message queue (10,000 messages) refuses the wake-up; the
        // task is then not taken either.
        if (!PostMessageW(window_.get(), kRunTasks, 0, 0)) {
            tasks_.pop_back();
            return false;
        }
        wake_pending_ = true;
    }
    return true;
}

int Win32EventLoop::run() {
    MSG message;
    BOOL got;
    int code = 0;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (got == 0) code = static_cast<int>(message.wParam);
    std::lock_guard lock(mutex_);
    closed_ = true;
    // GetMessageW failing (-1) ends the loop with the code last requested.
    return got == 0 ? code : exit_code_;
}

bool Win32EventLoop::request_exit(int code) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    exit_code_ = code;
    return PostMessageW(window_.get(), kExit, static_cast<WPARAM>(static_cast<unsigned>(code)), 0) != FALSE;
}

} // namespace velmora::windows_platform
