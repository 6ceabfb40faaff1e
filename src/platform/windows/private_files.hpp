// Windows private files: folders and files created with an access list that
// names the current user alone and is protected from the parent's (without
// one, a folder in %TEMP% takes %TEMP%'s, and what is made in it the same),
// a folder's inherited by everything made inside; files created with
// CREATE_NEW, which never opens one that exists.
#pragma once

#include "platform/private_files.hpp"
#include "platform/windows/handles.hpp"

namespace velmora::windows_platform {

enum class PrivateObject { Folder, File };

// The security descriptor a private folder or file is created with, as
// CreateDirectoryW and CreateFileW take it: a protected access list ("P":
// nothing inherited from the parent) with one entry, full access for the
// user, which a folder's files and folders inherit. The error carries the
// system's message.
Result<LocalPtr<void>> private_security_descriptor(PrivateObject object);

class DaclPrivateFiles final : public PrivateFiles {
public:
    Result<bool> create_folder(const std::filesystem::path& path) override;
    Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) override;
};

} // namespace velmora::windows_platform
