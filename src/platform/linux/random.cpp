#include "platform/linux/random.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/random.h>

namespace velmora::linux_platform {

Status KernelRandom::fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("could not read random bytes: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace velmora::linux_platform
