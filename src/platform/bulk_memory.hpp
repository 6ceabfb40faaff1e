// Memory for large buffers that are filled once, front to back (an update
// package as it downloads): address space reserved up front, made into
// memory in steps ahead of the writes, so that the writes themselves run at
// memory speed. A region is used by one thread at a time; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/error.hpp"

namespace velmora {

// One reserved range. Only its first committed() bytes are memory; touching
// anything past them is a fault. Released when the object goes.
class BulkRegion {
public:
    virtual ~BulkRegion() = default;
    virtual std::uint8_t* data() = 0;
    virtual const std::uint8_t* data() const = 0;
    virtual std::size_t capacity() const = 0;
    virtual std::size_t committed() const = 0;
    // Makes the first `bytes` (at most the capacity) writable memory, faulted
    // in now where the system can do that in one go. A region never shrinks:
    // asking for less than is committed does nothing. Fails with the
    // system's message when memory is short; what was committed stays.
    virtual Status commit(std::size_t bytes) = 0;
};

class BulkMemory {
public:
    virtual ~BulkMemory() = default;
    // Address space for `capacity` bytes (more than zero), none committed.
    virtual Result<std::unique_ptr<BulkRegion>> reserve(std::size_t capacity) = 0;
};

} // namespace velmora
