// Fixed texts of what the shell adds to the web view on Linux: download
// notifications, the permission prompt and the prompt for a page's further
// downloads. Any thread.
#pragma once

#include <string_view>

namespace velmora::browsing {

// Notification titles; {} is the file's name as saved.
inline constexpr std::string_view kDownloadedTitle = "{} downloaded";
inline constexpr std::string_view kDownloadFailedTitle = "{} could not be downloaded";
// The one action of a finished download's notification (its click).
inline constexpr std::string_view kShowInFolderAction = "Show in folder";

// The permission prompt: {} is the site ("app.velmora.example"), then what it
// wants ("camera", "microphone", "camera and microphone").
inline constexpr std::string_view kUseDevicesQuestion = "{} wants to use your {}";
inline constexpr std::string_view kCamera = "camera";
inline constexpr std::string_view kMicrophone = "microphone";
inline constexpr std::string_view kDevicesJoiner = " and ";
// The prompt for a page's downloads after its first: {} is the site.
inline constexpr std::string_view kMultipleDownloadsQuestion = "{} wants to download multiple files";
inline constexpr std::string_view kPromptNote = "Your answer holds for this site until you quit.";
inline constexpr std::string_view kAllowLabel = "Allow";
inline constexpr std::string_view kDenyLabel = "Deny";

} // namespace velmora::browsing
