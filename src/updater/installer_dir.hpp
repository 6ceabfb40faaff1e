// The fresh temporary folder an update's installer is written to:
// "{product}-{version}-updater-" and six random letters and digits, in the
// user's temporary folder, open to the user alone from its creation on;
// what both systems' installations write into it. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "platform/folders.hpp"
#include "platform/private_files.hpp"
#include "platform/random.hpp"
#include "updater/update_client.hpp"

namespace velmora::updater {

// Creates the folder (never one that exists already) through `files`;
// fails with the system's message.
Result<std::filesystem::path> create_installer_dir(const std::filesystem::path& temp_dir, std::string_view product,
                                                   std::string_view version, Random& random, PrivateFiles& files);

// "{product}-{version}-installer" + extension (".exe", ".msi", ".deb").
std::string installer_file_name(std::string_view product, std::string_view version, std::string_view extension);

// The folder for `offer`'s installer in the user's temporary folder.
Result<std::filesystem::path> new_installer_dir(const UpdateClient& client, const UpdateOffer& offer,
                                                Folders& folders, Random& random, PrivateFiles& files);

// Writes `bytes` to the new file `path`; fails with "cannot write <path>: "
// and the system's message.
Status write_installer_file(PrivateFiles& files, const std::filesystem::path& path,
                            std::span<const std::uint8_t> bytes);

// Removes the installer folder when the installation does not get as far as
// the installer's start.
class InstallerDirGuard {
public:
    explicit InstallerDirGuard(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~InstallerDirGuard() {
        if (armed_) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    InstallerDirGuard(const InstallerDirGuard&) = delete;
    InstallerDirGuard& operator=(const InstallerDirGuard&) = delete;
    void keep() { armed_ = false; }

private:
    std::filesystem::path dir_;
    bool armed_ = true;
};

} // namespace velmora::updater
