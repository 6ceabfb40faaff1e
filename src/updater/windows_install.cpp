#include "updater/windows_install.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "updater/installer_command.hpp"
#include "updater/installer_dir.hpp"
#include "updater/package_kind.hpp"
#include "updater/package_verification.hpp"
#include "updater/update_texts.hpp"
#include "updater/zip_extract.hpp"

namespace velmora::updater {
namespace {

// The first regular file at the top of the folder, in the file system's
// order, whose extension is exactly "exe" or "msi". A folder of that name is
// passed over: started through the Windows shell it would open in Explorer,
// with a result that reads as an installer started.
std::optional<std::pair<std::filesystem::path, PackageKind>> first_installer(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code type_error;
        if (!entry.is_regular_file(type_error)) continue;
        const auto extension = entry.path().extension();
        if (extension == ".exe") return std::pair{entry.path(), PackageKind::nsis};
        if (extension == ".msi") return std::pair{entry.path(), PackageKind::msi};
    }
    return std::nullopt;
}

} // namespace

Status install_on_windows(const UpdateClient& client, const UpdateOffer& offer,
                          std::span<const std::uint8_t> package, const WindowsInstallPorts& ports) {
    if (auto ok = verify_package(client.settings(), offer, package); !ok) return ok;
    auto kind = package_kind(package);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == PackageKind::deb) return fail(std::string(kInvalidBinaryFormat));

    auto dir = new_installer_dir(client, offer, ports.folders, ports.random, ports.files);
    if (!dir) return std::unexpected(dir.error());
    InstallerDirGuard guard(*dir);

    std::filesystem::path installer;
    PackageKind installer_kind = *kind;
    if (*kind == PackageKind::zip) {
        if (auto ok = extract_zip(package, *dir); !ok) return ok;
        auto found = first_installer(*dir);
        if (!found) return fail(std::string(kNoInstallerInArchive));
        installer = found->first;
        installer_kind = found->second;
    } else {
        const char* extension = *kind == PackageKind::msi ? ".msi" : ".exe";
        installer = *dir / installer_file_name(client.product_name(), offer.version, extension);
        if (auto ok = write_installer_file(ports.files, installer, package); !ok) return ok;
    }

    const auto& settings = client.settings().windows;
    const InstallerCommand command =
        installer_kind == PackageKind::msi
            ? msi_command(installer, settings, client.arguments(), ports.system_root())
            : nsis_command(installer, settings, client.arguments(), ports.process_id);
    // Refused here, while the shell still runs, rather than by the
    // installer once it has ended, which would leave no shell at all.
    if (installer_kind == PackageKind::nsis && command_line_units(command) > kNsisLongestCommandLine)
        return fail(std::string(kInstallerLineTooLong));
    ports.exit_cleanup();
    const LaunchResult result = ports.launcher.start(command.program, command.parameters);
    if (result <= 32) return fail(launch_error(result, ports.system_message));
    // The folder and the installer stay for the installer.
    guard.keep();
    ports.exit_process();
    return {};
}

} // namespace velmora::updater
