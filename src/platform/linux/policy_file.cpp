/*
 * Reads a policy file through one descriptor and passes its text to the JSON policy parser once
 * the file's type, owner, mode and size have been accepted. Every earlier exit returns a reading
 * with at most one diagnostic line, so partly read text never reaches the parser.
 */
#include "platform/linux/policy_file.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "navigation/link_texts.hpp"
#include "platform/linux/unique_fd.hpp"
#include "policy/json_policy.hpp"
#include "policy/policy_names.hpp"

namespace velmora::linux_platform {
namespace {

constexpr std::size_t kMaxBytes = 64 * 1024;

} // namespace

PolicyReading PolicyFile::read() {
    using navigation::fill_positional;
    const std::string name = path_.string();
    PolicyReading reading;
    // O_NONBLOCK: a FIFO put in its place must not hold the start.
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // An absent file, or a path through something that is not a folder, counts as no policy
        // and leaves no line.
        if (errno != ENOENT && errno != ENOTDIR)
            reading.lines.push_back(fill_positional(policy::kUnreadableLine, {name, std::strerror(errno)}));
        return reading;
    }
    // What was opened is judged, not the name: it cannot change in between.
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) {
        reading.lines.push_back(fill_positional(policy::kUnreadableLine, {name, std::strerror(errno)}));
        return reading;
    }
    // Only root may be able to change the file: mode 0644 passes, 0664 does not.
    if (!S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reading.lines.push_back(fill_positional(policy::kIgnoredValueLine, {name, policy::kUnsafeFile}));
        return reading;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reading.lines.push_back(fill_positional(policy::kUnreadableLine, {name, std::strerror(errno)}));
            return reading;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each append, so text outgrows the limit by at most one buffer; exactly
        // 65536 bytes still pass.
        if (text.size() > kMaxBytes) {
            reading.lines.push_back(fill_positional(policy::kIgnoredValueLine, {name, policy::kFileTooLarge}));
            return reading;
        }
    }
    return policy::read_json_policy(text, name);
}

} // namespace velmora::linux_platform
