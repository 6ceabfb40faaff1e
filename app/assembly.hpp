// The shell's assembly, the same on every system: the ports come from the
// entry point, the order is written here once.
//
// Assembly order (registration order, and the order in which the extensions
// start):
//   1. single instance         (hands a second launch over, exits 0)
//   2. dialogs                 (native message boxes, used by the updater)
//   3. updater                 (its settings, read once)
//   4. notifications
//   5. link opening            (new-window policy, open_url, link-click script)
//   6. autostart               (registration: product name, executable, "--autostart")
//   7. command bridge          (the shell's commands)
//   8. window-event handler
//   9. setup hook
// then the event loop runs on the main thread until "Quit".
#pragma once

#include <string>
#include <vector>

#include "app/shell_platform.hpp"
#include "config/app_config.hpp"
#include "single_instance/hand_over.hpp"

namespace velmora::app {

// Assembles the shell and runs it; returns the process's exit code. A
// failure while building the shell or in the setup hook writes
// "error while running Velmora desktop app: <description>" to standard
// error, shows it through the platform, and ends the process with 1.
// `launch` is this process's working directory and command line, program
// first, as UTF-8: what a second launch hands over.
int run_shell(ShellPlatform& platform, const AppConfig& config, const single_instance::HandOver& launch);

} // namespace velmora::app
