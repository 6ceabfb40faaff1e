#include "platform/linux/private_files.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/write_all.hpp"

namespace velmora::linux_platform {

Result<bool> PosixPrivateFiles::create_folder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return false;
    return fail(std::strerror(errno));
}

Status PosixPrivateFiles::write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // O_EXCL refuses whatever is there, a symbolic link included; O_NOFOLLOW
    // says so once more.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::strerror(errno));
    // The descriptor is closed on every path below: nothing returns early.
    int error = write_all(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return {};
    ::unlink(path.c_str());
    return fail(std::strerror(error));
}

} // namespace velmora::linux_platform
