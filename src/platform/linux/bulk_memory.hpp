// Linux bulk memory: an anonymous mapping reserved without access, opened
// step by step with mprotect and faulted in with MADV_POPULATE_WRITE, so
// that a fresh page costs no fault when the download writes it.
#pragma once

#include "platform/bulk_memory.hpp"

namespace velmora::linux_platform {

class MappedBulkMemory final : public BulkMemory {
public:
    enum class Prefault {
        populate,  // MADV_POPULATE_WRITE where the kernel has it (5.14 on)
        on_touch,  // pages come as they are first written, as on older kernels
    };
    struct Options {
        Prefault prefault = Prefault::populate;
        // Transparent huge pages for the region (MADV_HUGEPAGE on a 2 MiB
        // aligned mapping).
        bool huge_pages = false;
    };

    MappedBulkMemory() = default;
    explicit MappedBulkMemory(Options options) : options_(options) {}

    Result<std::unique_ptr<BulkRegion>> reserve(std::size_t capacity) override;

private:
    Options options_;
};

} // namespace velmora::linux_platform
