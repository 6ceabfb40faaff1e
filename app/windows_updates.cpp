#include "app/windows_updates.hpp"

#include <memory>
#include <utility>

#include "platform/windows/dialogs.hpp"
#include "platform/windows/environment.hpp"
#include "platform/windows/folders.hpp"
#include "platform/windows/http_client.hpp"
#include "platform/windows/launcher.hpp"
#include "platform/windows/random.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/url_parser.hpp"
#include "updater/update_install.hpp"

namespace velmora::app {
namespace {

// Everything the update thread uses, in one place it owns.
struct WindowsUpdatePorts {
    explicit WindowsUpdatePorts(WindowsUpdateEnd end)
        : installer(updater::WindowsInstallPorts{
              folders,
              random,
              launcher,
              [] { return windows_platform::environment_variable(L"SYSTEMROOT"); },
              [](int code) { return windows_platform::system_message(static_cast<DWORD>(code)); },
              std::move(end.exit_cleanup),
              std::move(end.exit_process),
          }) {}

    windows_platform::WinHttpClient http;
    windows_platform::IUriParser parser;
    windows_platform::TaskDialogs dialogs;
    windows_platform::KnownFolders folders;
    windows_platform::SystemRandom random;
    windows_platform::ShellLauncher launcher;
    updater::WindowsPackageInstaller installer;
};

} // namespace

UpdateThread windows_update_thread(WindowsUpdateEnd end) {
    auto owned = std::make_shared<WindowsUpdatePorts>(std::move(end));
    updater::UpdateFlowPorts ports{owned->http, owned->parser, owned->dialogs, owned->installer,
                                   // The installer itself starts the new shell (its "/R"):
                                   // nothing is left to restart here.
                                   [] {}};
    return UpdateThread{std::move(owned), std::move(ports)};
}

} // namespace velmora::app
