#include "platform/linux/bulk_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

// Headers older than the kernels that have it still build a shell that
// uses it where it runs on one.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace velmora::linux_platform {
namespace {

// Older kernels (before 5.14) answer EINVAL; once seen, not asked again.
std::atomic<bool> populate_unsupported{false};

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

std::string system_error(const char* what, std::size_t bytes, int code) {
    return std::string(what) + " " + std::to_string(bytes) + " bytes of memory: " + std::strerror(code);
}

class MappedRegion final : public BulkRegion {
public:
    MappedRegion(std::uint8_t* base, std::size_t mapped, std::size_t capacity, MappedBulkMemory::Prefault prefault)
        : base_(base), mapped_(mapped), capacity_(capacity), prefault_(prefault) {}
    ~MappedRegion() override { munmap(base_, mapped_); }

    std::uint8_t* data() override { return base_; }
    const std::uint8_t* data() const override { return base_; }
    std::size_t capacity() const override { return capacity_; }
    std::size_t committed() const override { return committed_; }

    Status commit(std::size_t bytes) override {
        if (bytes > capacity_) bytes = capacity_;
        if (bytes <= committed_) return {};
        // Whole pages: the mapping's own end is page-aligned.
        const std::size_t from = committed_ - committed_ % page_size();
        const std::size_t to = std::min(round_up(bytes, page_size()), mapped_);
        std::uint8_t* start = base_ + from;
        const std::size_t length = to - from;
        if (mprotect(start, length, PROT_READ | PROT_WRITE) != 0)
            return fail(system_error("cannot commit", length, errno));
        if (prefault_ == MappedBulkMemory::Prefault::populate &&
            !populate_unsupported.load(std::memory_order_relaxed)) {
            int result;
            do result = madvise(start, length, MADV_POPULATE_WRITE);
            while (result != 0 && errno == EINTR);
            if (result != 0) {
                if (errno != EINVAL) return fail(system_error("cannot fault in", length, errno));
                // The pages then come on first touch, as without the call.
                populate_unsupported.store(true, std::memory_order_relaxed);
            }
        }
        committed_ = bytes;
        return {};
    }

private:
    std::uint8_t* base_;
    std::size_t mapped_;
    std::size_t capacity_;
    MappedBulkMemory::Prefault prefault_;
    std::size_t committed_ = 0;
};

} // namespace

Result<std::unique_ptr<BulkRegion>> MappedBulkMemory::reserve(std::size_t capacity) {
    if (capacity == 0) return fail("cannot reserve 0 bytes of memory");
    // No access, so nothing is charged against the system's commit limit
    // until commit() opens it.
    const std::size_t length = round_up(capacity, page_size());
    void* base = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return fail(system_error("cannot reserve", capacity, errno));
    return std::make_unique<MappedRegion>(static_cast<std::uint8_t*>(base), length, capacity, prefault_);
}

} // namespace velmora::linux_platform
