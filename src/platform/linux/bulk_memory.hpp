// Linux bulk memory: an anonymous mapping reserved without access, opened
// step by step with mprotect and faulted in with MADV_POPULATE_WRITE, so
// that a fresh page costs no fault when the download writes it. Small pages
// on purpose: transparent huge pages made the first download of a process
// slower, not faster, whenever the kernel had to compact memory for them.
#pragma once

#include "platform/bulk_memory.hpp"

namespace velmora::linux_platform {

class MappedBulkMemory final : public BulkMemory {
public:
    enum class Prefault {
        populate,  // MADV_POPULATE_WRITE where the kernel has it (5.14 on)
        on_touch,  // pages come as they are first written, as on older kernels
    };
    MappedBulkMemory() = default;
    explicit MappedBulkMemory(Prefault prefault) : prefault_(prefault) {}

    Result<std::unique_ptr<BulkRegion>> reserve(std::size_t capacity) override;

private:
    Prefault prefault_ = Prefault::populate;
};

} // namespace velmora::linux_platform
