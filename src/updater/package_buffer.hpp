// The memory an update package is downloaded into: one buffer, reserved
// from the announced size, committed a bounded step ahead of the bytes that
// arrive, and held until the package is installed. The update thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "platform/bulk_memory.hpp"

namespace velmora::updater {

// The largest package the shell downloads: the whole package is held in
// memory until it is installed, so an endless or enormous answer is refused
// instead of exhausting memory.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;  // 1 GiB

// How far memory is committed ahead of the last byte received. A server may
// announce far more than it sends: only this much is committed on its word.
inline constexpr std::size_t kCommitAhead = std::size_t{32} << 20;

// The first reservation when the size is not announced; it doubles as the
// bytes outgrow it.
inline constexpr std::size_t kFirstReservation = std::size_t{1} << 20;

class PackageBuffer {
public:
    explicit PackageBuffer(BulkMemory& memory, std::uint64_t max_bytes = kMaxPackageBytes)
        : memory_(&memory), max_(max_bytes) {}
    PackageBuffer(PackageBuffer&&) noexcept = default;
    PackageBuffer& operator=(PackageBuffer&&) noexcept = default;

    // The size the server announced (Content-Length), before any byte:
    // address space for exactly that much, nothing committed yet. Fails for
    // more than the cap.
    Status expect(std::uint64_t announced);
    // Fails, keeping what it holds, when the package would pass the cap or
    // memory cannot be had.
    Status append(std::string_view chunk);

    std::span<const std::uint8_t> bytes() const;
    std::size_t size() const { return size_; }

private:
    Status make_room(std::size_t needed);

    BulkMemory* memory_;
    std::uint64_t max_;
    std::unique_ptr<BulkRegion> region_;
    std::size_t size_ = 0;
};

// "the update package is larger than {max} bytes, the most the shell downloads"
Error package_too_large(std::uint64_t max_bytes);

} // namespace velmora::updater
