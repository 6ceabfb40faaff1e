// The Windows shell's update ports: WinHTTP, IUri, the task dialog, and the
// installer started through the Windows shell.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/update_thread.hpp"
#include "platform/event_loop.hpp"
#include "shell/exit_cleanup.hpp"

namespace velmora::app {

// Once the installer runs, how long the shell may take to end through its
// event loop (tray icon removed, instance released, web view closed) before
// it is ended outright: the installer waits for this process, and a web view
// that is slow to close must not keep it waiting.
inline constexpr std::chrono::seconds kInstallerStartedExitBound{5};

// `exit_cleanup` runs just before the installer starts. Once it has started,
// the clean-up is marked as the last (the end through the loop runs no
// other), the shell asks `loop` to end with exit code 0 and ends the process
// itself (exit code 0) if the loop has not ended within the bound. The
// thread holds `loop` and `exit_cleanup` for as long as it runs.
UpdateThread windows_update_thread(std::shared_ptr<EventLoop> loop, std::shared_ptr<shell::ExitCleanup> exit_cleanup);

} // namespace velmora::app
