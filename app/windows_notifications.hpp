// The Windows shell's notifiers as its exit clean-up knows them: WinRT
// toasts that fall back to the tray balloon. The update thread reaches them
// only through the shell's exit clean-up (shell::ExitCleanup), which it runs
// just before an installer starts.
#pragma once

#include <memory>

#include "platform/windows/notifier.hpp"
#include "platform/windows/toast_notifier.hpp"

namespace velmora::app {

struct WindowsNotifications {
    std::unique_ptr<windows_platform::BalloonNotifier> balloons;
    // Declared after the balloons, its fallback, so that it goes first.
    std::unique_ptr<windows_platform::ToastNotifier> toasts;

    // Whatever is still queued goes out. Each flush is bounded (JobQueue):
    // a notification service that hangs delays the exit by seconds at most.
    void flush() {
        if (toasts) toasts->flush();
        if (balloons) balloons->flush();
    }
};

} // namespace velmora::app
