#include "updater/deb_install.hpp"

#include <string>
#include <string_view>

#include "updater/installer_dir.hpp"
#include "updater/package_kind.hpp"
#include "updater/package_verification.hpp"
#include "updater/update_texts.hpp"

namespace velmora::updater {
namespace {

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

Status install_deb(const UpdateClient& client, const UpdateOffer& offer, std::span<const std::uint8_t> package,
                   const DebInstallPorts& ports) {
    if (auto ok = verify_package(client.settings(), offer, package); !ok) return ok;
    auto kind = package_kind(package);
    if (!kind) return std::unexpected(kind.error());
    if (*kind != PackageKind::deb) return fail(std::string(kInvalidBinaryFormat));

    auto dir = new_installer_dir(client, offer, ports.folders, ports.random, ports.files);
    if (!dir) return std::unexpected(dir.error());
    InstallerDirGuard guard(*dir);
    const auto file = *dir / installer_file_name(client.product_name(), offer.version, ".deb");
    if (auto ok = write_installer_file(ports.files, file, package); !ok) return ok;

    // An absolute path: apt-get takes an argument with a slash in it for a
    // file rather than a package name.
    auto outcome = ports.runner.run(ports.privilege_prompt, {kPackageTool, "install", "-y", file.string()});
    if (!outcome) return std::unexpected(outcome.error());
    if (outcome->exit_code != 0) {
        const std::string what = apt_error_text(outcome->error_output);
        return fail("the update package could not be installed (" + std::string(kInstallStep) + " exited with " +
                    std::to_string(outcome->exit_code) + ")" +
                    (what.empty() ? "" : ": " + what));
    }
    return {};
}

} // namespace velmora::updater
