// Folders and files that only the current user (and the system's own
// accounts) can reach from the moment they exist: an update's installer is
// written to one and then run (on Linux read by root's package tool, on
// Windows an MSI package by the Windows Installer service), so nobody else
// may read, replace or redirect it in between. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error.hpp"

namespace velmora {

class PrivateFiles {
public:
    virtual ~PrivateFiles() = default;

    // Creates the folder `path`, closed to other users (Linux: mode 0700;
    // Windows: an access list giving the user full access and SYSTEM and the
    // Administrators group read, nobody else, which what is made inside
    // inherits). False, with nothing changed, when something of that name
    // exists. The error carries the system's message.
    virtual Result<bool> create_folder(const std::filesystem::path& path) = 0;

    // Creates the file `path`, closed to other users in the same way, and
    // writes `bytes` to it: never a file that exists, never through a
    // symbolic link (Linux: O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600;
    // Windows: CREATE_NEW). A file that could not be written whole is
    // removed. The error carries the system's message.
    virtual Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) = 0;
};

} // namespace velmora
