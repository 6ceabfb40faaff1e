// Every text a page can receive from the bridge itself, and the one
// diagnostic line it writes. Each is a pattern whose "{name}" placeholders
// fill_text() replaces. Any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora::bridge {

inline constexpr std::string_view kNotAllowedByAcl = "Command {command} not allowed by ACL";
inline constexpr std::string_view kCommandNotFound = "Command {command} not found";
inline constexpr std::string_view kInvalidArgs =
    "invalid args `{key}` for command `{command}`: {reason}";

// Reasons inside kInvalidArgs.
inline constexpr std::string_view kMissingRequiredKey = "command {command} missing required key {key}";
inline constexpr std::string_view kBytesPayload =
    "command {command} expected a value for key {key} but the IPC call used a bytes payload";
inline constexpr std::string_view kInvalidType = "invalid type: {found}, expected {expected}";
inline constexpr std::string_view kExpectedString = "a string";
inline constexpr std::string_view kExpectedBoolean = "a boolean";

// Argument text that the page-side script would never send (it serialises
// with JSON.stringify), so only a forged or corrupted message meets these.
// The call is rejected before any argument is read and no command code runs;
// the page gets a settled promise rather than a hang.
inline constexpr std::string_view kArgumentsNotJson =
    "invalid args for command `{command}`: the arguments are not valid JSON";
inline constexpr std::string_view kArgumentsTooDeep =
    "invalid args for command `{command}`: the arguments are nested too deeply";

// A command that broke its contract by throwing (or by asking for an argument
// it did not declare). Fixed, with nothing echoed, because it is also the
// answer when memory ran out while building a longer one.
inline constexpr std::string_view kCommandFailedUnexpectedly =
    "the shell could not complete the command";

// Deliberately without the expected or the presented key: either one is the
// secret that keeps other scripts from using the bridge.
inline constexpr std::string_view kDroppedCallLine = "[bridge] dropped a call without a valid key";

inline constexpr std::string_view kCommandRegisteredTwice = "command {command} is registered already";
inline constexpr std::string_view kEmptyBridgeKey = "the bridge key is empty";
inline constexpr std::string_view kBadBuiltinOrigin = "the built-in content origin is not an origin: {origin}";
inline constexpr std::string_view kBadProductionOrigin =
    "the production origin is not an https origin: {origin}";

struct Placeholder {
    std::string_view name;   // without braces
    std::string_view value;
};

// One pass over the pattern, so a value that itself contains "{command}"
// (command names are page data) is copied as it is, never expanded.
std::string fill_text(std::string_view pattern, std::initializer_list<Placeholder> values);

} // namespace velmora::bridge
