// The command lines the Windows installers are started with: the NSIS
// installer's switches and the msiexec parameters, each argument of the
// shell's own command line escaped so the restarted shell gets it back as
// it was. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher.hpp"
#include "updater/settings.hpp"

namespace velmora::updater {

// Windows command-line quoting: an argument that is empty or holds a space,
// a tab or a '/' is put in double quotes. Every double quote is written
// backslash-quote, and the backslashes right before a double quote (or
// before the closing quote) are doubled, so that the argument splitter of
// the started program reads the argument back unchanged.
std::string nsis_escape(std::string_view argument);

// For the LAUNCHAPPARGS property: "" for an empty argument (four quotes),
// unchanged without space or double quote, otherwise quotes doubled twice
// and the value (after "=" for a "-name=value" argument) in doubled quotes.
std::string msi_escape(std::string_view argument);

struct InstallerCommand {
    std::filesystem::path program;
    std::string parameters;  // the whole parameter string
};

// The installer itself: [mode switch] /UPDATE /PID=<process_id> [/R] /ARGS
// <arguments...> [installerArgs...]. `arguments` are the shell's start
// arguments without the program; the installer starts the shell again with
// them once the process `process_id` (the shell's) has ended.
InstallerCommand nsis_command(const std::filesystem::path& installer, const WindowsInstallerSettings& settings,
                              const std::vector<std::string>& arguments, std::uint32_t process_id);

// The longest command line the NSIS installer reads: its strings hold 1024
// UTF-16 units with the terminator, and it refuses a longer line rather
// than cut the shell's arguments short, by then with the shell ended.
inline constexpr std::size_t kNsisLongestCommandLine = 1023;

// The length, in UTF-16 units, of the command line a program started with
// `command` reads: the program in quotes, a space, the parameters.
std::size_t command_line_units(const InstallerCommand& command);

// msiexec: /i "<package>" <mode switch> /promptrestart [installerArgs...]
// AUTOLAUNCHAPP=True LAUNCHAPPARGS="...". msiexec is looked for in
// `system_root`\System32, or by name when the system root is not known.
InstallerCommand msi_command(const std::filesystem::path& package, const WindowsInstallerSettings& settings,
                             const std::vector<std::string>& arguments,
                             const std::optional<std::string>& system_root);

// The message for a ShellExecuteW result of 32 or less; results 2, 3, 5, 8
// and 11 take `system_message` of that error code.
std::string launch_error(LaunchResult result, const std::function<std::string(int)>& system_message);

} // namespace velmora::updater
