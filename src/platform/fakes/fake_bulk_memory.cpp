#include "platform/fakes/fake_bulk_memory.hpp"

#include <algorithm>

namespace velmora::fakes {
namespace {

class HeapRegion final : public BulkRegion {
public:
    HeapRegion(FakeBulkMemory& owner, std::size_t capacity)
        // Left uninitialised, so that a large reservation stays untouched
        // address space as the real ones do.
        : owner_(owner), bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity) {
        ++owner_.live_regions;
    }
    ~HeapRegion() override {
        owner_.committed -= committed_;
        --owner_.live_regions;
    }

    std::uint8_t* data() override { return bytes_.get(); }
    const std::uint8_t* data() const override { return bytes_.get(); }
    std::size_t capacity() const override { return capacity_; }
    std::size_t committed() const override { return committed_; }

    Status commit(std::size_t bytes) override {
        bytes = std::min(bytes, capacity_);
        if (bytes <= committed_) return {};
        const std::size_t total = owner_.committed + (bytes - committed_);
        if (owner_.commit_limit && total > *owner_.commit_limit) return fail("cannot commit: out of memory");
        owner_.committed = total;
        owner_.most_committed = std::max(owner_.most_committed, total);
        committed_ = bytes;
        return {};
    }

private:
    FakeBulkMemory& owner_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_;
    std::size_t committed_ = 0;
};

} // namespace

Result<std::unique_ptr<BulkRegion>> FakeBulkMemory::reserve(std::size_t capacity) {
    reservations.push_back(capacity);
    if (capacity == 0) return fail("cannot reserve 0 bytes of memory");
    return std::make_unique<HeapRegion>(*this, capacity);
}

} // namespace velmora::fakes
