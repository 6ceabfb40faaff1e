// The Linux shell's update thread: the update flow with the Linux ports
// (libcurl, GUri, a GTK prompt, dpkg behind pkexec) and the restart of the
// shell once a package is installed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "core/error.hpp"
#include "core/sleeper.hpp"
#include "platform/event_loop.hpp"
#include "updater/settings.hpp"

namespace velmora::app {

struct LinuxUpdateSetup {
    const AppConfig& config;
    updater::Settings settings;
    // The process's command line, program included.
    std::vector<std::string> arguments;
    EventLoop& loop;
    std::unique_ptr<Sleeper> sleeper;
    // Runs on the main loop after an installation: the exit clean-up, then
    // the new program in place of this process. Never returns.
    std::function<void()> restart;
};

// Starts the detached update thread, which owns everything it uses but the
// event loop. Fails only when the thread cannot be started.
Status start_update_thread(LinuxUpdateSetup setup);

} // namespace velmora::app
