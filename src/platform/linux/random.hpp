// Linux random source: the kernel's CSPRNG through getrandom(2).
#pragma once

#include "platform/random.hpp"

namespace velmora::linux_platform {

class KernelRandom final : public Random {
public:
    Status fill(std::span<std::uint8_t> out) override;
};

} // namespace velmora::linux_platform
