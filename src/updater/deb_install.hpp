// Installing a downloaded update package on Linux: the Debian package is
// installed through the system's privilege prompt and the call returns; the
// update flow then restarts the shell. Only the Linux shell links it (and
// the tests of it). Blocking; the update thread.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"
#include "platform/folders.hpp"
#include "platform/private_files.hpp"
#include "platform/process_runner.hpp"
#include "platform/random.hpp"
#include "updater/update_client.hpp"
#include "updater/update_flow.hpp"

namespace velmora::updater {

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

// The installation as the update flow calls it.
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
