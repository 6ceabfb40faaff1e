// The Linux shell's update ports: libcurl, GUri, a GTK prompt, dpkg behind
// pkexec, and the restart of the shell once a package is installed.
#pragma once

#include <functional>

#include "app/update_thread.hpp"
#include "platform/event_loop.hpp"

namespace velmora::app {

// `restart` runs on the main loop after an installation: the exit clean-up,
// then the new program in place of this process. Never returns.
UpdateThread linux_update_thread(EventLoop& loop, std::function<void()> restart);

} // namespace velmora::app
