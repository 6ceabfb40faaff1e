// Writing all of a buffer to a descriptor, through short writes and
// interrupted ones. Any thread.
#pragma once

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace velmora::linux_platform {

// 0, or the errno of the write that failed (EIO for one that wrote nothing).
inline int write_all(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace velmora::linux_platform
