// Windows bulk memory: address space reserved with VirtualAlloc
// (MEM_RESERVE) and committed step by step (MEM_COMMIT). Pages come zeroed
// on first touch; the system has no call to fault in anonymous memory ahead.
#pragma once

#include "platform/bulk_memory.hpp"

namespace velmora::windows_platform {

class VirtualBulkMemory final : public BulkMemory {
public:
    Result<std::unique_ptr<BulkRegion>> reserve(std::size_t capacity) override;
};

} // namespace velmora::windows_platform
