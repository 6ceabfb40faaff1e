// The Linux shell's update ports: libcurl, GUri, a GTK prompt, dpkg behind
// pkexec, and the restart of the shell once a package is installed.
#pragma once

#include <functional>
#include <memory>

#include "app/update_thread.hpp"
#include "platform/event_loop.hpp"

namespace velmora::app {

// `restart` runs on the main loop after an installation: the exit clean-up,
// then the new program in place of this process. Never returns. The thread
// holds `loop` and `restart` (with what it holds) for as long as it runs.
UpdateThread linux_update_thread(std::shared_ptr<EventLoop> loop, std::function<void()> restart);

} // namespace velmora::app
