// The diagnostic log for administrators: every diagnostic line, with a UTC
// time stamp, in a file of the user's (platform/diagnostic_log.hpp), since
// the Windows shell has no console to read them on. At most 1 MiB per file,
// the previous file kept beside it. A page address is cut to its origin in
// the file: a clinic's addresses may name patients. A line that cannot be
// written is skipped, silently. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/diagnostic_log.hpp"

namespace velmora {

class DiagnosticLog {
public:
    static constexpr std::uint64_t kMaxFileBytes = 1024 * 1024;
    // A longer line is cut (it still says what happened first).
    static constexpr std::size_t kMaxLineBytes = 4096;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit DiagnosticLog(std::unique_ptr<DiagnosticLogFile> file, Clock clock = &std::chrono::system_clock::now);

    void write(std::string_view line);

private:
    std::mutex mutex_;
    std::unique_ptr<DiagnosticLogFile> file_;
    Clock clock_;
};

// "2025-01-03T14:55:02.123Z"
std::string log_time_stamp(std::chrono::system_clock::time_point at);

// `line` with every address cut to its scheme and host (and port): path,
// query, fragment and any user name or password go. Addresses without a
// host (mailto:, tel:, data:, ...) keep their scheme alone.
std::string cut_addresses(std::string_view line);

} // namespace velmora
