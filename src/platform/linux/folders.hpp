// Linux folders: the XDG base directories stand in for the Windows known
// folders (roaming app data -> XDG config home, local app data -> XDG data
// home).
#pragma once

#include "platform/folders.hpp"

namespace velmora::linux_platform {

class XdgFolders final : public Folders {
public:
    std::optional<std::filesystem::path> roaming_app_data() const override;
    std::optional<std::filesystem::path> local_app_data() const override;
    Result<std::filesystem::path> temp_dir() const override;
    Result<std::filesystem::path> executable_path() const override;
};

// $XDG_CONFIG_HOME when absolute, else $HOME/.config; nothing without either.
std::optional<std::filesystem::path> xdg_config_home();

// $XDG_STATE_HOME when absolute, else $HOME/.local/state: where logs go.
std::optional<std::filesystem::path> xdg_state_home();

} // namespace velmora::linux_platform
