#include "app/windows_updates.hpp"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include <windows.h>

#include "platform/windows/bulk_memory.hpp"
#include "platform/windows/dialogs.hpp"
#include "platform/windows/elevation.hpp"
#include "platform/windows/environment.hpp"
#include "platform/windows/folders.hpp"
#include "platform/windows/http_client.hpp"
#include "platform/windows/launcher.hpp"
#include "platform/windows/private_files.hpp"
#include "platform/windows/random.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/url_parser.hpp"
#include "updater/windows_install.hpp"

namespace velmora::app {
namespace {

// The installer has started and waits for this process to end: through the
// loop if it ends in time, else at once. TerminateProcess rather than
// ExitProcess: whatever holds the loop up may hold a lock that ExitProcess's
// library notifications would wait for.
void end_for_installer(EventLoop& loop) {
    if (loop.request_exit(0)) std::this_thread::sleep_for(kInstallerStartedExitBound);
    TerminateProcess(GetCurrentProcess(), 0);
}

#ifdef VELMORA_TEST_ELEVATION_ENV
// Test builds only: under Wine every user is an administrator, so the
// variable named by VELMORA_TEST_ELEVATION_ENV answers in the token's place
// ("cannot": this user cannot elevate). The shipped shell has no such
// switch: it always asks its token.
class TestElevation final : public Elevation {
public:
    bool can_elevate() const override {
        const char* answer = std::getenv(VELMORA_TEST_ELEVATION_ENV);
        if (answer && std::string_view(answer) == "cannot") return false;
        return token_.can_elevate();
    }

private:
    windows_platform::TokenElevation token_;
};
using ShellElevation = TestElevation;
#else
using ShellElevation = windows_platform::TokenElevation;
#endif

// Everything the update thread uses, in one place it owns.
struct WindowsUpdatePorts {
    WindowsUpdatePorts(std::shared_ptr<EventLoop> end_loop, std::shared_ptr<shell::ExitCleanup> end_cleanup)
        : loop(std::move(end_loop)),
          exit_cleanup(std::move(end_cleanup)),
          installer(updater::WindowsInstallPorts{
              folders,
              files,
              random,
              launcher,
              [] { return windows_platform::environment_variable(L"SYSTEMROOT"); },
              [](int code) { return windows_platform::system_message(static_cast<DWORD>(code)); },
              [this] { exit_cleanup->run(); },
              [this] {
                  exit_cleanup->installer_started();
                  end_for_installer(*loop);
              },
              GetCurrentProcessId(),
          }) {}

    std::shared_ptr<EventLoop> loop;
    std::shared_ptr<shell::ExitCleanup> exit_cleanup;
    windows_platform::WinHttpClient http;
    windows_platform::VirtualBulkMemory memory;
    windows_platform::IUriParser parser;
    windows_platform::TaskDialogs dialogs;
    windows_platform::KnownFolders folders;
    windows_platform::DaclPrivateFiles files;
    windows_platform::SystemRandom random;
    windows_platform::ShellLauncher launcher;
    // Asked whether a per-machine installation's update is this user's to
    // install (updater/update_rights.hpp).
    ShellElevation elevation;
    updater::WindowsPackageInstaller installer;
};

} // namespace

UpdateThread windows_update_thread(std::shared_ptr<EventLoop> loop, std::shared_ptr<shell::ExitCleanup> exit_cleanup) {
    auto owned = std::make_shared<WindowsUpdatePorts>(std::move(loop), std::move(exit_cleanup));
    updater::UpdateFlowPorts ports{owned->http, owned->memory, owned->parser, owned->dialogs, owned->installer,
                                   owned->elevation,
                                   // The installer itself starts the new shell (its "/R"):
                                   // nothing is left to restart here.
                                   [] {}};
    return UpdateThread{std::move(owned), std::move(ports)};
}

} // namespace velmora::app
