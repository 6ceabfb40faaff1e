// The Windows shell's update ports: WinHTTP, IUri, the task dialog, and the
// installer started through the Windows shell.
#pragma once

#include <functional>

#include "app/update_thread.hpp"

namespace velmora::app {

struct WindowsUpdateEnd {
    // The shell's exit clean-up, run just before the installer starts.
    std::function<void()> exit_cleanup;
    // Ends the shell once the installer runs (exit code 0).
    std::function<void()> exit_process;
};

UpdateThread windows_update_thread(WindowsUpdateEnd end);

} // namespace velmora::app
