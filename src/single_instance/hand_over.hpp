// What a second launch hands to the running shell, and how it travels: the
// payload of the hand-over message, its two forms, the timings and the log
// texts both platforms share. Pure C++; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::single_instance {

// The payload forms, by the number the message carries with it.
// kFormNul: working directory, then NUL + each argument (program path first),
// UTF-8, no terminating NUL.
// kFormBar: read up to the first NUL (or the end); pieces separated by '|'.
inline constexpr std::uint32_t kFormNul = 1543;
inline constexpr std::uint32_t kFormBar = 1542;

// The largest payload the running instance takes: a launch's command line
// is far shorter, and anyone on the desktop may send one (Windows lets
// lower-integrity processes through), so a larger one is dropped unread.
inline constexpr std::size_t kMaxPayloadBytes = 1 << 20;

// A second launch looks for the running instance this many times, this far
// apart (1000 ms in all), and waits this long for it to take the payload.
inline constexpr int kLookAttempts = 40;
inline constexpr std::chrono::milliseconds kLookInterval{25};
inline constexpr std::chrono::milliseconds kSendTimeout{10000};

// The suffixes that name the instance objects after the application
// identifier: the mutex (or lock), the hand-over window's class and title.
inline constexpr std::string_view kMutexSuffix = "-sim";
inline constexpr std::string_view kWindowClassSuffix = "-sic";
inline constexpr std::string_view kWindowTitleSuffix = "-siw";

// Diagnostic log records of a second launch.
inline constexpr std::string_view kForwardFailedPrefix =
    "single_instance failed to forward arguments to the running instance within ";
inline constexpr std::string_view kForwardFailedMiddle = "ms (error ";
inline constexpr std::string_view kForwardFailedEnd = ")";
inline constexpr std::string_view kTargetNotFound =
    "single_instance detected an existing instance mutex, but the target window was not found within 1000ms";

struct HandOver {
    std::string working_dir;
    std::vector<std::string> arguments;  // program path first
};

// The kFormNul payload of a launch.
std::string encode_payload(std::string_view working_dir, std::span<const std::string> arguments);

// The hand-over a payload of `form` carries, with ill-formed UTF-8 replaced
// by U+FFFD; nothing for a form this shell does not know.
std::optional<HandOver> decode_payload(std::uint32_t form, std::string_view bytes);

// "single_instance failed to forward ... within 10000ms (error <code>)".
std::string forward_failed_record(std::uint64_t system_error);

} // namespace velmora::single_instance
