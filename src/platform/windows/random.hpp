// Windows random source: BCryptGenRandom with the system-preferred generator
// (no algorithm handle to open or keep). Any thread.
#pragma once

#include "platform/random.hpp"

namespace velmora::windows_platform {

class SystemRandom final : public Random {
public:
    Status fill(std::span<std::uint8_t> out) override;
};

} // namespace velmora::windows_platform
