// Heap-backed BulkMemory for unit tests: counts what is reserved and
// committed, and can be told to run short of memory. Outlives its regions.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/bulk_memory.hpp"

namespace velmora::fakes {

class FakeBulkMemory final : public BulkMemory {
public:
    Result<std::unique_ptr<BulkRegion>> reserve(std::size_t capacity) override;

    // A commit that would take the live regions past this many bytes fails.
    std::optional<std::size_t> commit_limit;

    std::vector<std::size_t> reservations;  // every capacity asked for, in order
    std::size_t live_regions = 0;
    std::size_t committed = 0;       // over the live regions
    std::size_t most_committed = 0;  // the highest `committed` has been
};

} // namespace velmora::fakes
