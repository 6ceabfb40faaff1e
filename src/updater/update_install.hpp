// Installing a downloaded update package. On Windows the installer is
// started through the Windows shell and the process ends; on Linux the
// Debian package is installed through the system's privilege prompt and the
// call returns, and the update flow restarts the shell. Blocking; the update
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/error.hpp"
#include "platform/folders.hpp"
#include "platform/launcher.hpp"
#include "platform/private_files.hpp"
#include "platform/process_runner.hpp"
#include "platform/random.hpp"
#include "updater/update_client.hpp"
#include "updater/update_flow.hpp"

namespace velmora::updater {

struct WindowsInstallPorts {
    Folders& folders;
    // The installer's folder and file, the user's alone from the start.
    PrivateFiles& files;
    Random& random;
    Launcher& launcher;
    // The SYSTEMROOT variable; nothing when unset or not valid text.
    std::function<std::optional<std::string>()> system_root;
    // The system's text for an error code.
    std::function<std::string(int)> system_message;
    // The application shell's exit clean-up, run just before the start.
    std::function<void()> exit_cleanup;
    // Ends the process with exit code 0 (the shell never comes back from it).
    std::function<void()> exit_process;
    // This process: the NSIS installer waits for it to end before it
    // replaces the shell and starts the new one.
    std::uint32_t process_id;
};

// Verifies again, writes the installer (extracting a ZIP archive) to a fresh
// temporary folder and starts it. On success calls `exit_process`; when that
// returns (tests), so does this, with success. Every failure removes the
// folder again.
Status install_on_windows(const UpdateClient& client, const UpdateOffer& offer,
                          std::span<const std::uint8_t> package, const WindowsInstallPorts& ports);

struct DebInstallPorts {
    Folders& folders;
    Random& random;
    ProcessRunner& runner;
    // The package's folder and file, the user's alone from the start.
    PrivateFiles& files;
};

// The one privileged step, `pkexec apt-get install -y <file>`: apt installs
// the file together with the dependencies it names, from the system's package
// sources, and configures them all. (`dpkg -i` alone leaves a release that
// adds a dependency unpacked but not configured, and the shell that starts
// next may not run.)
inline constexpr const char* kPrivilegePrompt = "pkexec";
inline constexpr const char* kPackageTool = "apt-get";

// Verifies again, checks that the package is a Debian package, writes it to
// a fresh temporary folder and installs it with `pkexec apt-get install`,
// waiting for the end; a failure carries apt's error lines. The folder is
// removed afterwards, either way.
Status install_deb(const UpdateClient& client, const UpdateOffer& offer, std::span<const std::uint8_t> package,
                   const DebInstallPorts& ports);

// The installations as the update flow calls them.
class WindowsPackageInstaller final : public PackageInstaller {
public:
    explicit WindowsPackageInstaller(WindowsInstallPorts ports) : ports_(std::move(ports)) {}
    Status install(const UpdateClient& client, const UpdateOffer& offer,
                   std::span<const std::uint8_t> package) override {
        return install_on_windows(client, offer, package, ports_);
    }

private:
    WindowsInstallPorts ports_;
};

class DebPackageInstaller final : public PackageInstaller {
public:
    explicit DebPackageInstaller(DebInstallPorts ports) : ports_(ports) {}
    Status install(const UpdateClient& client, const UpdateOffer& offer,
                   std::span<const std::uint8_t> package) override {
        return install_deb(client, offer, package, ports_);
    }

private:
    DebInstallPorts ports_;
};

} // namespace velmora::updater
