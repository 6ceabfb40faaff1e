/*
 * Fills the caller's buffer from the system generator one chunk at a time, shrinking the span
 * after each success, so an empty span succeeds without a system call.
 */
#include "platform/windows/random.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <windows.h>
#include <bcrypt.h>

namespace velmora::windows_platform {

Status SystemRandom::fill(std::span<std::uint8_t> out) {
    // One call takes at most a ULONG's worth of bytes.
    constexpr std::size_t kMaxChunk = std::numeric_limits<ULONG>::max();
    while (!out.empty()) {
        const std::size_t chunk = std::min(out.size(), kMaxChunk);
        const NTSTATUS status =
            BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(chunk), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // Negative NTSTATUS values are the errors. Chunks written before one stay in the buffer,
        // so its contents count only when the whole fill succeeds.
        if (status < 0) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
            return fail(std::string("could not read random bytes: BCryptGenRandom failed with status ") + code);
        }
        out = out.subspan(chunk);
    }
    return {};
}

} // namespace velmora::windows_platform
