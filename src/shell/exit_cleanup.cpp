/*
 * Runs the given steps under one lock, with two flags that decide whether a later call still runs
 * them.
 */
#include "shell/exit_cleanup.hpp"

#include <utility>

namespace velmora::shell {

ExitCleanup::ExitCleanup(std::function<void()> steps) : steps_(std::move(steps)) {}

void ExitCleanup::run() {
    std::lock_guard lock(mutex_);
    if (exited_) return;
    // The mutex is held here, so the steps must not call back into this object.
    steps_();
}

void ExitCleanup::installer_started() {
    std::lock_guard lock(mutex_);
    installer_started_ = true;
}

void ExitCleanup::run_at_exit() {
    std::lock_guard lock(mutex_);
    if (exited_) return;
    exited_ = true;
    if (!installer_started_) steps_();
}

} // namespace velmora::shell
