// Linux private files: mkdir with mode 0700 and open with O_CREAT | O_EXCL |
// O_NOFOLLOW and mode 0600 (the umask can only take bits away), so that no
// moment passes in which another user could open them.
#pragma once

#include "platform/private_files.hpp"

namespace velmora::linux_platform {

class PosixPrivateFiles final : public PrivateFiles {
public:
    Result<bool> create_folder(const std::filesystem::path& path) override;
    Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) override;
};

} // namespace velmora::linux_platform
