// Windows folders: the known folders for roaming and local application data
// (SHGetKnownFolderPath), the user's temporary directory and the path of the
// running executable. Any thread.
#pragma once

#include "platform/folders.hpp"

namespace velmora::windows_platform {

class KnownFolders final : public Folders {
public:
    std::optional<std::filesystem::path> roaming_app_data() const override;
    std::optional<std::filesystem::path> local_app_data() const override;
    // GetTempPathW's answer, without its trailing backslash.
    Result<std::filesystem::path> temp_dir() const override;
    // Errors carry the system's message.
    Result<std::filesystem::path> executable_path() const override;
};

} // namespace velmora::windows_platform
