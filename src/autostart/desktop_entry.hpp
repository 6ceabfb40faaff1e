// The XDG desktop entry that starts the shell at log-on: how it is written
// and how a user's "switched off" is read back. Pure text; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::autostart {

// One argument of an Exec line, quoted where the desktop entry rules need it
// (spaces and other reserved characters; "%" doubled so it is no field code).
std::string quote_exec_argument(std::string_view arg);

// The complete entry: Type, Name, Exec (program then arguments).
std::string make_desktop_entry(std::string_view name, std::string_view program,
                               const std::vector<std::string>& arguments);

// True when the entry is switched off: "Hidden=true" or
// "X-GNOME-Autostart-enabled=false" in its [Desktop Entry] group.
bool desktop_entry_switched_off(std::string_view text);

} // namespace velmora::autostart
