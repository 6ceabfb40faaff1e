#include "app/linux_updates.hpp"

#include <system_error>
#include <thread>

#include "core/diagnostics.hpp"
#include "platform/linux/dialogs.hpp"
#include "platform/linux/folders.hpp"
#include "platform/linux/http_client.hpp"
#include "platform/linux/process_runner.hpp"
#include "platform/linux/random.hpp"
#include "platform/linux/url_parser.hpp"
#include "updater/update_flow.hpp"
#include "updater/update_install.hpp"

namespace velmora::app {
namespace {

// Everything the update thread uses, in one place it owns.
struct UpdateThreadState {
    explicit UpdateThreadState(LinuxUpdateSetup s)
        : setup(std::move(s)),
          dialogs(setup.loop),
          installer(updater::DebInstallPorts{folders, random, runner}) {}

    LinuxUpdateSetup setup;
    linux_platform::CurlHttpClient http;
    linux_platform::GUriParser parser;
    linux_platform::GtkDialogs dialogs;
    linux_platform::XdgFolders folders;
    linux_platform::KernelRandom random;
    linux_platform::SpawnProcessRunner runner;
    updater::DebPackageInstaller installer;
};

} // namespace

Status start_update_thread(LinuxUpdateSetup setup) {
    const AppConfig& config = setup.config;
    updater::UpdateIdentity identity{
        setup.settings,
        config.version,
        config.product_name,
        config.package_name + "/" + config.version,
        std::vector<std::string>(setup.arguments.begin() + (setup.arguments.empty() ? 0 : 1), setup.arguments.end()),
        updater::BuildMark::of(VELMORA_UPDATE_TARGET, VELMORA_UPDATE_ARCH, VELMORA_INSTALLER_KIND),
    };
    auto state = std::make_shared<UpdateThreadState>(std::move(setup));
    try {
        std::thread([state, identity = std::move(identity)] {
            EventLoop& loop = state->setup.loop;
            updater::UpdateFlowPorts ports{state->http, state->parser, state->dialogs, state->installer,
                                           [state, &loop] { loop.post(state->setup.restart); }};
            updater::run_update_loop(identity, ports, *state->setup.sleeper,
                                     [](std::string_view line) { write_diagnostic_line(line); });
        }).detach();
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start the update thread: ") + e.what());
    }
    return {};
}

} // namespace velmora::app
