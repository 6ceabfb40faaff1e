// Linux autostart: XDG autostart desktop entries stand in for the Windows Run
// keys. The machine-wide location (the first $XDG_CONFIG_DIRS entry, normally
// /etc/xdg, + "/autostart") plays HKEY_LOCAL_MACHINE and is tried first; the
// user's ($XDG_CONFIG_HOME/autostart) plays HKEY_CURRENT_USER and is used when
// the machine-wide one refuses access. "Switched off in the system's start-up
// settings" is an entry with Hidden=true or X-GNOME-Autostart-enabled=false.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.hpp"

namespace velmora::linux_platform {

struct AutostartRegistration {
    std::string name;                    // product name
    std::string file_name;               // "<identifier>.desktop"
    std::filesystem::path program;       // the running executable
    std::vector<std::string> arguments;  // {"--autostart"}
};

class XdgAutostart final : public Autostart {
public:
    // Directories are resolved from the environment when not given.
    XdgAutostart(AutostartRegistration registration,
                 std::optional<std::filesystem::path> machine_dir = std::nullopt,
                 std::optional<std::filesystem::path> user_dir = std::nullopt);

    Result<bool> is_enabled() override;
    Status enable() override;
    Status disable() override;

private:
    std::filesystem::path machine_entry() const;
    std::optional<std::filesystem::path> user_entry() const;

    AutostartRegistration reg_;
    std::filesystem::path machine_dir_;
    std::optional<std::filesystem::path> user_dir_;
};

} // namespace velmora::linux_platform
