#include "updater/update_install.hpp"

#include <string_view>
#include <vector>

#include "updater/installer_command.hpp"
#include "updater/installer_dir.hpp"
#include "updater/package_kind.hpp"
#include "updater/package_verification.hpp"
#include "updater/update_texts.hpp"
#include "updater/zip_extract.hpp"

namespace velmora::updater {
namespace {

// Removes the installer folder when the installation does not get as far as
// the installer's start.
class FolderGuard {
public:
    explicit FolderGuard(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~FolderGuard() {
        if (armed_) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    void keep() { armed_ = false; }

private:
    std::filesystem::path dir_;
    bool armed_ = true;
};

Status write_file(PrivateFiles& files, const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (auto written = files.write_new_file(path, bytes); !written)
        return fail("cannot write " + path.string() + ": " + written.error().message);
    return {};
}

Result<std::filesystem::path> new_installer_dir(const UpdateClient& client, const UpdateOffer& offer,
                                                Folders& folders, Random& random, PrivateFiles& files) {
    auto temp = folders.temp_dir();
    if (!temp) return std::unexpected(temp.error());
    return create_installer_dir(*temp, client.product_name(), offer.version, random, files);
}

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

// What apt said went wrong: its error lines ("E: ..."), joined into one line;
// without any (pkexec refused, say), the end of what the command wrote.
std::string apt_error_text(std::string_view error_output) {
    std::string errors;
    std::string_view rest = error_output;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with("E: ")) continue;
        if (!errors.empty()) errors += ' ';
        errors += line;
    }
    if (!errors.empty()) return errors;
    std::string tail(error_output);
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    return tail;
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
    FolderGuard guard(*dir);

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
        if (auto ok = write_file(ports.files, installer, package); !ok) return ok;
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

Status install_deb(const UpdateClient& client, const UpdateOffer& offer, std::span<const std::uint8_t> package,
                   const DebInstallPorts& ports) {
    if (auto ok = verify_package(client.settings(), offer, package); !ok) return ok;
    auto kind = package_kind(package);
    if (!kind) return std::unexpected(kind.error());
    if (*kind != PackageKind::deb) return fail(std::string(kInvalidBinaryFormat));

    auto dir = new_installer_dir(client, offer, ports.folders, ports.random, ports.files);
    if (!dir) return std::unexpected(dir.error());
    FolderGuard guard(*dir);
    const auto file = *dir / installer_file_name(client.product_name(), offer.version, ".deb");
    if (auto ok = write_file(ports.files, file, package); !ok) return ok;

    // An absolute path: apt-get takes an argument with a slash in it for a
    // file rather than a package name.
    auto outcome = ports.runner.run(kPrivilegePrompt, {kPackageTool, "install", "-y", file.string()});
    if (!outcome) return std::unexpected(outcome.error());
    if (outcome->exit_code != 0) {
        const std::string what = apt_error_text(outcome->error_output);
        return fail("the update package could not be installed (" + std::string(kPrivilegePrompt) + " " +
                    kPackageTool + " install exited with " + std::to_string(outcome->exit_code) + ")" +
                    (what.empty() ? "" : ": " + what));
    }
    return {};
}

} // namespace velmora::updater
