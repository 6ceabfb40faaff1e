// Fixed texts of the update check: what its errors say, as an update server's
// operator reads them in the failure line. Any thread.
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

} // namespace velmora::updater
