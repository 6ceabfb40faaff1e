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

// The one privileged step, `pkexec apt-get install -y <file>`: apt installs
// the file together with the dependencies it names, from the system's package
// sources, and configures them all. (`dpkg -i` alone leaves a release that
// adds a dependency unpacked but not configured, and the shell that starts
// next may not run.) Both programs by their system paths: looked up through
// PATH, either would be whatever the PATH the shell inherited names first,
// and pkexec looks a program named without a folder up in that PATH too,
// before it runs it as root.
inline constexpr const char* kPrivilegePrompt = "/usr/bin/pkexec";
inline constexpr const char* kPackageTool = "/usr/bin/apt-get";
// The step as failures name it.
inline constexpr const char* kInstallStep = "pkexec apt-get install";

struct DebInstallPorts {
    Folders& folders;
    Random& random;
    ProcessRunner& runner;
    // The package's folder and file, the user's alone from the start.
    PrivateFiles& files;
    // The privilege prompt's program. Only test builds name another (a
    // stand-in that runs apt itself, the tests running as root).
    const char* privilege_prompt = kPrivilegePrompt;
};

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
