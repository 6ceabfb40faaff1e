// Installing a downloaded update package on Windows: the installer (an NSIS
// executable, an MSI package, or either at the top of a ZIP archive) is
// written to a private temporary folder and started through the Windows
// shell, and the process ends. Only the Windows shell links it (and the
// tests of it). Blocking; the update thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "platform/folders.hpp"
#include "platform/launcher.hpp"
#include "platform/private_files.hpp"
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

// The installation as the update flow calls it.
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

} // namespace velmora::updater
