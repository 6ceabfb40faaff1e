/*
 * Keeps a size-limited caller supplied with a log file it can measure, extend and rename away. No
 * descriptor is held between calls: an append opens, writes and closes. So after a rotation the
 * next append simply creates a fresh file, and size() reports 0 until then.
 */
#include "platform/linux/diagnostic_log.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/folders.hpp"
#include "platform/linux/write_all.hpp"

namespace velmora::linux_platform {
namespace {

constexpr const char* kLogName = "velmora.log";
constexpr const char* kPreviousLogName = "velmora.log.1";

// Each missing folder from the root down, 0700.
Status make_folders(const std::filesystem::path& folder) {
    std::filesystem::path at;
    for (const auto& part : folder) {
        at /= part;
        // For "/home/u" this tries "/", "/home", "/home/u"; those that exist give EEXIST and keep
        // their mode.
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    }
    return {};
}

} // namespace

std::unique_ptr<PrivateLogFile> PrivateLogFile::for_identifier(const std::string& identifier) {
    auto state = xdg_state_home();
    if (!state) return nullptr;
    return std::make_unique<PrivateLogFile>(*state / identifier);
}

// folder_ must stay declared before path_, which is built from it after the parameter is moved
// from.
PrivateLogFile::PrivateLogFile(std::filesystem::path folder)
    : folder_(std::move(folder)), path_(folder_ / kLogName) {}

Result<std::uint64_t> PrivateLogFile::size() {
    struct stat info{};
    // A symbolic link is measured itself, not its target.
    if (::lstat(path_.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::uint64_t{0};
        return fail(std::strerror(errno));
    }
    return static_cast<std::uint64_t>(info.st_size);
}

Status PrivateLogFile::append(std::string_view text) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path_.c_str(), kFlags, 0600);
    // The folders are made when they are missing, not for every line.
    if (fd < 0 && errno == ENOENT) {
        if (auto made = make_folders(folder_); !made) return made;
        fd = ::open(path_.c_str(), kFlags, 0600);
    }
    if (fd < 0) return fail(std::strerror(errno));
    int error = write_all(fd, text.data(), text.size());
    // A write error takes precedence over one from close.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return fail(std::strerror(error));
    return {};
}

Status PrivateLogFile::rotate() {
    // Replaces the previous log, so one older generation is kept.
    if (::rename(path_.c_str(), (folder_ / kPreviousLogName).c_str()) != 0) return fail(std::strerror(errno));
    return {};
}

} // namespace velmora::linux_platform
