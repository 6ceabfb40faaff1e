// Starting the shell at log-on through the Windows Run keys, over the
// Registry port (pure C++: the real registry or a fake). The entry is a
// REG_SZ value named after the product under the Run key of the machine-wide
// hive, or of the user's hive where the machine-wide one refuses access. The
// system's start-up settings switch an entry off through a binary value of
// the same name under the StartupApproved key. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/registry.hpp"

namespace velmora::autostart {

inline constexpr std::string_view kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kStartupApprovedKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// What enable writes as the approval: switched on.
inline constexpr std::array<std::uint8_t, 12> kApprovedValue{0x02};

struct RunRegistration {
    std::string name;                    // the value's name: the product name
    std::string program;                 // the running executable's full path
    std::vector<std::string> arguments;  // {"--autostart"}
};

// The Run value's text: the program, then each argument after one space. A
// program path with a space is quoted: unquoted, the system would try
// "C:\Program.exe" before "C:\Program Files\...", and anyone who can write
// there would be started at every log-on.
std::string run_command(const RunRegistration& registration);

// Whether an approval value leaves the entry switched on: data shorter than
// 8 bytes, or with its last 8 bytes all zero.
bool approved(std::span<const std::uint8_t> data);

class RegistryAutostart final : public Autostart {
public:
    RegistryAutostart(Registry& registry, RunRegistration registration);

    Result<bool> is_enabled() override;
    Status enable() override;
    Status disable() override;

private:
    // The entry's value under the key; nothing when the key or the value is
    // missing.
    Result<std::optional<RegistryValue>> read(Hive hive, std::string_view key_path);
    Result<bool> present_in(Hive hive);
    Result<bool> approved_in(Hive hive);
    RegistryStatus enable_in(Hive hive);
    RegistryStatus remove_from(Hive hive);

    Registry& registry_;
    RunRegistration registration_;
};

} // namespace velmora::autostart
