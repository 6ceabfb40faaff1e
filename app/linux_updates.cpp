#include "app/linux_updates.hpp"

#include <memory>
#include <utility>

#include "platform/linux/bulk_memory.hpp"
#include "platform/linux/dialogs.hpp"
#include "platform/linux/elevation.hpp"
#include "platform/linux/folders.hpp"
#include "platform/linux/http_client.hpp"
#include "platform/linux/private_files.hpp"
#include "platform/linux/process_runner.hpp"
#include "platform/linux/random.hpp"
#include "platform/linux/url_parser.hpp"
#include "updater/deb_install.hpp"

namespace velmora::app {
namespace {

// The privilege prompt the update runs apt under: the system's pkexec, or in
// a test shell (VELMORA_TEST_PRIVILEGE_PROMPT, set by its build) the tests'
// stand-in. Nothing the shell reads at run time can change it.
#ifdef VELMORA_TEST_PRIVILEGE_PROMPT
constexpr const char* kPrivilegePrompt = VELMORA_TEST_PRIVILEGE_PROMPT;
#else
constexpr const char* kPrivilegePrompt = updater::kPrivilegePrompt;
#endif

// Everything the update thread uses, in one place it owns.
struct LinuxUpdatePorts {
    explicit LinuxUpdatePorts(std::shared_ptr<EventLoop> main_loop)
        : loop(std::move(main_loop)),
          dialogs(*loop),
          installer(updater::DebInstallPorts{folders, random, runner, files, kPrivilegePrompt}) {}

    std::shared_ptr<EventLoop> loop;
    linux_platform::CurlHttpClient http;
    linux_platform::MappedBulkMemory memory;
    linux_platform::GUriParser parser;
    linux_platform::GtkDialogs dialogs;
    linux_platform::XdgFolders folders;
    linux_platform::KernelRandom random;
    linux_platform::SpawnProcessRunner runner;
    linux_platform::PosixPrivateFiles files;
    linux_platform::PromptedElevation elevation;
    updater::DebPackageInstaller installer;
};

} // namespace

UpdateThread linux_update_thread(std::shared_ptr<EventLoop> loop, std::function<void()> restart) {
    auto owned = std::make_shared<LinuxUpdatePorts>(std::move(loop));
    updater::UpdateFlowPorts ports{owned->http, owned->memory, owned->parser, owned->dialogs, owned->installer,
                                   owned->elevation,
                                   [&loop = *owned->loop, restart = std::move(restart)] { loop.post(restart); }};
    return UpdateThread{std::move(owned), std::move(ports)};
}

} // namespace velmora::app
