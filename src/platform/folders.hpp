// Where the shell keeps its files. Any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.hpp"

namespace velmora {

class Folders {
public:
    virtual ~Folders() = default;

    // The user's roaming application-data folder (Windows) or its Linux
    // counterpart, the XDG config home. Nothing when it cannot be determined.
    virtual std::optional<std::filesystem::path> roaming_app_data() const = 0;

    // The user's local application-data folder (Windows) or the XDG data
    // home. Nothing when it cannot be determined.
    virtual std::optional<std::filesystem::path> local_app_data() const = 0;

    virtual Result<std::filesystem::path> temp_dir() const = 0;

    // Full path of the running executable.
    virtual Result<std::filesystem::path> executable_path() const = 0;
};

} // namespace velmora
