// Who installs an update. A per-machine installation (the Windows Installer
// package, build mark "msi") is replaced only with administrator rights: a
// user who cannot have them would be shown the system's credentials prompt
// for an administrator, every six hours, and could only cancel it. Such a
// shell still checks, but leaves the update to the administrator (who
// deploys it as they deployed the package). Every other installation is the
// user's own (NSIS, per user) or asks for its rights itself (the Debian
// package through the privilege prompt). Any thread.
#pragma once

#include <string>

#include "platform/elevation.hpp"
#include "updater/build_mark.hpp"

namespace velmora::updater {

// True for a build marked "msi" whose user cannot elevate; `elevation` is
// asked only for such a build.
bool update_left_to_administrator(const BuildMark& mark, const Elevation& elevation);

// "[updater] version {version} is available, ...: the update is left to the
// administrator" (no line break).
std::string left_to_administrator_line(const std::string& version);

} // namespace velmora::updater
