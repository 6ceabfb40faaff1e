// The shell's app-data directory (the roaming application-data folder joined
// with the application identifier) and the marker files kept in it. A marker
// holds the single character "1" and is only ever tested for existence.
// Main thread (ordinary blocking file calls on a few bytes).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "platform/folders.hpp"

namespace velmora::appdata {

inline constexpr std::string_view kTrayHintMarker = "tray-hint-shown";
inline constexpr std::string_view kDowntimeMarker = "downtime-provisioned";

// Nothing when the roaming folder cannot be determined.
std::optional<std::filesystem::path> app_data_dir(const Folders& folders, std::string_view identifier);

// True when anything (a file, even a directory) exists at the path. A path
// that cannot be examined counts as absent.
bool marker_exists(const std::filesystem::path& marker);

// Creates the marker's directory with any missing parents, then creates or
// truncates the marker and writes "1". The error carries the system's text.
Status write_marker(const std::filesystem::path& marker);

} // namespace velmora::appdata
