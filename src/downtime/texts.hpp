// Every fixed text and name of downtime mode, one constant each. The error
// texts are what a page's promise is rejected with; nothing else about a
// failure reaches the page. Compile-time data; any thread.
#pragma once

#include <string_view>

namespace velmora::downtime {

// The flag.
inline constexpr std::string_view kAppDataUnavailable = "app data directory unavailable";
inline constexpr std::string_view kCouldNotWriteMarker = "could not write marker";
inline constexpr std::string_view kCouldNotRemoveMarker = "could not remove marker";

// The vault.
inline constexpr std::string_view kInvalidVaultId = "invalid vault id";
inline constexpr std::string_view kStoreUnavailable = "credential store unavailable";
inline constexpr std::string_view kSecretMalformed = "stored secret is malformed";
inline constexpr std::string_view kStoreReadFailed = "credential store read failed";
inline constexpr std::string_view kRandomUnavailable = "random source unavailable";
inline constexpr std::string_view kStoreWriteFailed = "credential store write failed";
inline constexpr std::string_view kStoreDeleteFailed = "credential store delete failed";

// The credential entries: every vault shares the service name; the target
// name is "<account>.<service>".
inline constexpr std::string_view kVaultService = "net.velmora.desktop.downtime";
// Names this layer and the version of its entry format, for anyone who
// inspects the store; the shell never reads it back.
inline constexpr std::string_view kVaultEntryComment = "Velmora desktop downtime vault, entry format 1";

} // namespace velmora::downtime
