// Fixed texts of the update check, download, verification and installation:
// what their errors say, as they appear in the failure line. Any thread.
#pragma once

#include <string_view>

namespace velmora::updater {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kUrlNotSet = "the `url` field was not set on the updater response";
inline constexpr std::string_view kSignatureNotSet = "the `signature` field was not set on the updater response";
// Followed by why the date is not an RFC 3339 date-time.
inline constexpr std::string_view kInvalidPubDate = "invalid value for `pub_date`: ";
// Around the tried target keys: ["linux-x86_64-deb", "linux-x86_64"].
inline constexpr std::string_view kNoPlatformBefore = "None of the fallback platforms `";
inline constexpr std::string_view kNoPlatformAfter = "` were found in the response `platforms` object";
// The end of the settings error for an endpoint that is not https.
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
// Before the JSON reader's message, for a success answer that is not JSON.
inline constexpr std::string_view kDecodingFailed = "error decoding response body: ";

// "The update was signed for version {signed} but the update endpoint
// announced version {announced}. The endpoint response ..."
inline constexpr std::string_view kSignedForBefore = "The update was signed for version ";
inline constexpr std::string_view kSignedForMiddle = " but the update endpoint announced version ";
inline constexpr std::string_view kSignedForAfter =
    ". The endpoint response may have been tampered with to force installing a different release.";
inline constexpr std::string_view kUnsignedVersion =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
    "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";
// Around "404 Not Found"; the backquotes are part of the message.
inline constexpr std::string_view kDownloadStatusBefore = "`Download request failed with status: ";
inline constexpr std::string_view kDownloadStatusAfter = "`";
inline constexpr std::string_view kInvalidBinaryFormat = "invalid updater binary format";
inline constexpr std::string_view kNoInstallerInArchive = "binary for the current target not found in the archive";
// Before the shell ends: the installer would refuse the line once it had.
inline constexpr std::string_view kInstallerLineTooLong =
    "the shell's arguments make the installer's command line longer than it reads";
// What ShellExecuteW's results of 32 or less mean (2, 3, 5, 8 and 11 take
// the system's own text).
inline constexpr std::string_view kShellOutOfResources = "the system is out of memory or resources";
inline constexpr std::string_view kShellSharingViolation = "a sharing violation occurred";
inline constexpr std::string_view kShellNoAssociation = "no application is associated with the installer";
inline constexpr std::string_view kShellDdeFailed = "the DDE transaction failed";
inline constexpr std::string_view kShellDllNotFound = "the specified DLL was not found";
// Followed by the code.
inline constexpr std::string_view kShellFailedWithCode = "ShellExecuteW failed with code ";

// The one trace of a failed update cycle, followed by its error's message.
inline constexpr std::string_view kCheckFailedLine = "[updater] check failed: ";
// Instead of the update thread, when the administrator's policy turns
// updates off.
inline constexpr std::string_view kUpdatesTurnedOffLine = "[updater] updates are turned off by the administrator";
// A per-machine installation whose user cannot elevate, once per cycle that
// finds an update: "[updater] version 1.4.0 is available, ...".
inline constexpr std::string_view kLeftToAdministratorBefore = "[updater] version ";
inline constexpr std::string_view kLeftToAdministratorAfter =
    " is available, but this installation is for all users of the computer and this account cannot install it: "
    "the update is left to the administrator";
// The update prompt: "Version {version} of Velmora is ready to install. ..."
inline constexpr std::string_view kPromptTitle = "Update ready";
inline constexpr std::string_view kPromptMessageBefore = "Version ";
inline constexpr std::string_view kPromptMessageAfter = " of Velmora is ready to install. The app will close and reopen.";
inline constexpr std::string_view kPromptConfirm = "Restart now";
inline constexpr std::string_view kPromptDecline = "Later";

} // namespace velmora::updater
