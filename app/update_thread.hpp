// The update thread of either system: the update flow's loop on a detached
// thread that owns what it works with.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "core/error.hpp"
#include "core/sleeper.hpp"
#include "updater/settings.hpp"
#include "updater/update_flow.hpp"

namespace velmora::app {

struct UpdateThread {
    // Keeps alive everything the ports refer to, for as long as the thread
    // runs (which is as long as the process).
    std::shared_ptr<void> owner;
    updater::UpdateFlowPorts ports;
};

// What the update check says about this shell: its version, product token,
// start arguments (program left out) and the build's target, processor and
// installer kind.
updater::UpdateIdentity update_identity(const AppConfig& config, const updater::Settings& settings,
                                        const std::vector<std::string>& arguments);

// The flow's waits. The end-to-end tests' shell (built with
// VELMORA_TEST_TIME_DIVISOR_ENV) reads a divisor from the environment, so the
// real flow runs its 30 s and 6 h in test time; the shipped shell cannot.
std::unique_ptr<Sleeper> update_sleeper();

// Starts the detached thread. Fails only when it cannot be started.
Status start_update_thread(updater::UpdateIdentity identity, UpdateThread thread,
                           std::unique_ptr<Sleeper> sleeper);

} // namespace velmora::app
