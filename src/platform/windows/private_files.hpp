// Windows private files: folders and files created with an access list that
// gives the current user full access and SYSTEM and the Administrators group
// read, names nobody else and is protected from the parent's (without one, a
// folder in %TEMP% takes %TEMP%'s, and what is made in it the same), a
// folder's inherited by everything made inside; files created with
// CREATE_NEW, which never opens one that exists.
#pragma once

#include "platform/private_files.hpp"
#include "platform/windows/handles.hpp"

namespace velmora::windows_platform {

enum class PrivateObject { Folder, File };

// The security descriptor a private folder or file is created with, as
// CreateDirectoryW and CreateFileW take it: a protected access list ("P":
// nothing inherited from the parent, so %TEMP%'s entries stay out) with full
// access for the user and read for SYSTEM and the Administrators group,
// whom %TEMP% names as well (with full access; reading is all an installer
// needs of them), and no other entry; a folder's files and folders inherit
// it. The Windows Installer service runs as SYSTEM and opens an MSI package
// itself, after the shell has ended: without its entry it may fail to (1619,
// 2203). The error carries the system's message.
Result<LocalPtr<void>> private_security_descriptor(PrivateObject object);

class DaclPrivateFiles final : public PrivateFiles {
public:
    Result<bool> create_folder(const std::filesystem::path& path) override;
    Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) override;
};

} // namespace velmora::windows_platform
