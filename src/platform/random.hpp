// The operating system's cryptographically secure random source.
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.hpp"

namespace velmora {

class Random {
public:
    virtual ~Random() = default;
    virtual Status fill(std::span<std::uint8_t> out) = 0;
};

} // namespace velmora
