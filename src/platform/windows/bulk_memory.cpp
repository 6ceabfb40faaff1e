/*
 * Reserves one contiguous address range per region and makes it usable from the front as the
 * caller asks for more. Because the range is reserved whole, growth never moves the data, so
 * pointers from data() stay good until the region is destroyed.
 */
#include "platform/windows/bulk_memory.hpp"

#include <string>

#include <windows.h>

#include "platform/windows/text.hpp"

namespace velmora::windows_platform {
namespace {

// Takes the error code by value, so callers read GetLastError() before the string work here can
// disturb it.
std::string system_error(const char* what, std::size_t bytes, DWORD code) {
    return std::string(what) + " " + std::to_string(bytes) + " bytes of memory: " + system_message(code);
}

class VirtualRegion final : public BulkRegion {
public:
    VirtualRegion(std::uint8_t* base, std::size_t capacity) : base_(base), capacity_(capacity) {}
    // MEM_RELEASE demands size 0 and the exact base address VirtualAlloc returned; it frees
    // committed and reserved pages together.
    ~VirtualRegion() override { VirtualFree(base_, 0, MEM_RELEASE); }

    std::uint8_t* data() override { return base_; }
    const std::uint8_t* data() const override { return base_; }
    std::size_t capacity() const override { return capacity_; }
    std::size_t committed() const override { return committed_; }

    Status commit(std::size_t bytes) override {
        // A request beyond the capacity is cut down and still succeeds, so committed() tells what
        // was really obtained.
        if (bytes > capacity_) bytes = capacity_;
        if (bytes <= committed_) return {};
        // VirtualAlloc commits whole pages around the range; committing a
        // page again is allowed.
        if (!VirtualAlloc(base_ + committed_, bytes - committed_, MEM_COMMIT, PAGE_READWRITE))
            return fail(system_error("cannot commit", bytes - committed_, GetLastError()));
        // Counts bytes, not pages: with 4,096-byte pages, commit(5000) then commit(6000) asks for
        // 1,000 bytes inside the second page again.
        committed_ = bytes;
        return {};
    }

private:
    std::uint8_t* base_;
    std::size_t capacity_;
    std::size_t committed_ = 0;
};

} // namespace

Result<std::unique_ptr<BulkRegion>> VirtualBulkMemory::reserve(std::size_t capacity) {
    if (capacity == 0) return fail("cannot reserve 0 bytes of memory");
    void* base = VirtualAlloc(nullptr, capacity, MEM_RESERVE, PAGE_NOACCESS);
    if (!base) return fail(system_error("cannot reserve", capacity, GetLastError()));
    return std::make_unique<VirtualRegion>(static_cast<std::uint8_t*>(base), capacity);
}

} // namespace velmora::windows_platform
