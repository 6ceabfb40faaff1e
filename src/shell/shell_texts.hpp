// Fixed texts and names of the application shell.
#pragma once

#include <string_view>

namespace velmora::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kTrayIconId = "main";
inline constexpr std::string_view kAutostartArgument = "--autostart";

inline constexpr std::string_view kMenuOpenId = "open";
inline constexpr std::string_view kMenuAutostartId = "autostart";
inline constexpr std::string_view kMenuQuitId = "quit";

inline constexpr std::string_view kMenuOpenText = "Open Velmora";
// The Windows shell's wording; the Linux shell says "Start at login", since
// there is no Windows to start with.
inline constexpr std::string_view kMenuAutostartTextWindows = "Start with Windows";
inline constexpr std::string_view kMenuAutostartTextLinux = "Start at login";
inline constexpr std::string_view kMenuQuitText = "Quit";

inline constexpr std::string_view kAutostartChangeFailed = "[autostart] could not change the setting: ";
inline constexpr std::string_view kFatalPrefix = "error while running Velmora desktop app: ";
inline constexpr std::string_view kNoMainWindow =
    "the shell's configuration has no window labelled \"main\"";

} // namespace velmora::shell
