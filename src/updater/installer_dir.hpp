// The fresh temporary folder an update's installer is written to:
// "{product}-{version}-updater-" and six random letters and digits, in the
// user's temporary folder, open to the user alone from its creation on.
// Any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "platform/private_files.hpp"
#include "platform/random.hpp"

namespace velmora::updater {

// Creates the folder (never one that exists already) through `files`;
// fails with the system's message.
Result<std::filesystem::path> create_installer_dir(const std::filesystem::path& temp_dir, std::string_view product,
                                                   std::string_view version, Random& random, PrivateFiles& files);

// "{product}-{version}-installer" + extension (".exe", ".msi", ".deb").
std::string installer_file_name(std::string_view product, std::string_view version, std::string_view extension);

} // namespace velmora::updater
