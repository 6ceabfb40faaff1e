/*
 * Describes the running build for the updater, picks the sleeper, and moves both with the ports
 * into a detached thread that runs the update loop.
 */
#include "app/update_thread.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/diagnostics.hpp"
#include "updater/build_mark.hpp"

namespace velmora::app {

updater::UpdateIdentity update_identity(const AppConfig& config, const updater::Settings& settings,
                                        const std::vector<std::string>& arguments) {
    // The leading program entry is dropped: {"app", "--autostart"} gives {"--autostart"}. An empty
    // list stays empty, as begin() + 1 would leave its range.
    return updater::UpdateIdentity{
        settings,
        config.version,
        config.product_name,
        config.package_name + "/" + config.version,
        std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()),
        updater::BuildMark::of(VELMORA_UPDATE_TARGET, VELMORA_UPDATE_ARCH, VELMORA_INSTALLER_KIND),
    };
}

std::unique_ptr<Sleeper> update_sleeper() {
#ifdef VELMORA_TEST_TIME_DIVISOR_ENV
    if (const char* divisor = std::getenv(VELMORA_TEST_TIME_DIVISOR_ENV))
        return std::make_unique<ScaledSleeper>(std::strtol(divisor, nullptr, 10));
#endif
    return std::make_unique<SystemSleeper>();
}

Status start_update_thread(updater::UpdateIdentity identity, UpdateThread thread,
                           std::unique_ptr<Sleeper> sleeper) {
    try {
        // Nothing joins this thread, so the closure owns what it uses; references to the caller's
        // locals could dangle.
        std::thread([identity = std::move(identity), thread = std::move(thread),
                     sleeper = std::shared_ptr<Sleeper>(std::move(sleeper))]() mutable {
            updater::run_update_loop(identity, thread.ports, *sleeper,
                                     [](std::string_view line) { write_diagnostic_line(line); });
        }).detach();
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start the update thread: ") + e.what());
    }
    // Success means only that the thread started; later update failures do not reach the caller.
    return {};
}

} // namespace velmora::app
