// Windows event loop: the thread's message loop, with a message-only window
// that receives the wake-ups for posted tasks and the exit request.
//
// Tasks are delivered as window messages rather than thread messages because
// modal loops (a popup menu, a message box, a window being moved) dispatch
// window messages but drop thread messages: posted work keeps running while
// the tray menu is open.
//
// Create it on the main thread and call run() there; post() and
// request_exit() may be called from any thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include <windows.h>

#include "core/error.hpp"
#include "platform/event_loop.hpp"
#include "platform/windows/handles.hpp"

namespace velmora::windows_platform {

class Win32EventLoop final : public EventLoop {
public:
    static Result<std::unique_ptr<Win32EventLoop>> create();

    ~Win32EventLoop() override;
    Win32EventLoop(const Win32EventLoop&) = delete;
    Win32EventLoop& operator=(const Win32EventLoop&) = delete;

    bool post(std::function<void()> task) override;
    int run() override;
    bool request_exit(int code) override;

private:
    Win32EventLoop() = default;
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void drain();

    WindowClass class_;
    UniqueWindow window_;
    std::mutex mutex_;
    // Tasks wait here so that they run strictly in posting order; one posted
    // message drains the whole queue.
    std::deque<std::function<void()>> tasks_;
    bool wake_pending_ = false;
    bool closed_ = false;
    int exit_code_ = 0;
};

} // namespace velmora::windows_platform
