#include "updater/package_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace velmora::updater {
namespace {

Status commit(BulkRegion& region, std::size_t needed) {
    if (needed <= region.committed()) return {};
    const std::size_t ahead = std::min(region.capacity(), std::max(needed, region.committed() + kCommitAhead));
    if (auto ok = region.commit(ahead); ok || ahead == needed) return ok;
    return region.commit(needed);
}

} // namespace

Error package_too_large(std::uint64_t max_bytes) {
    return Error{"the update package is larger than " + std::to_string(max_bytes) +
                 " bytes, the most the shell downloads"};
}

Status PackageBuffer::expect(std::uint64_t announced) {
    if (announced > max_) return std::unexpected(package_too_large(max_));
    if (announced == 0 || size_ != 0) return {};
    auto region = memory_->reserve(static_cast<std::size_t>(announced));
    if (!region) return std::unexpected(region.error());
    region_ = std::move(*region);
    return {};
}

Status PackageBuffer::append(std::string_view chunk) {
    if (chunk.empty()) return {};
    if (size_ + chunk.size() > max_) return std::unexpected(package_too_large(max_));
    const std::size_t needed = size_ + chunk.size();
    if (auto room = make_room(needed); !room) return room;
    std::memcpy(region_->data() + size_, chunk.data(), chunk.size());
    size_ = needed;
    return {};
}

// Grows by doubling when the bytes outgrow the reservation (no size
// announced, or more sent than announced), then commits up to `needed` and
// a step beyond it, within the reservation. The step is only a head start:
// a system that cannot give it may still give what the chunk needs.
Status PackageBuffer::make_room(std::size_t needed) {
    if (!region_ || needed > region_->capacity()) {
        const std::size_t grown = region_ ? region_->capacity() * 2 : kFirstReservation;
        const auto capacity =
            static_cast<std::size_t>(std::min<std::uint64_t>(max_, std::max(grown, needed)));
        auto region = memory_->reserve(capacity);
        if (!region) return std::unexpected(region.error());
        if (size_ != 0) {
            if (auto ok = commit(**region, needed); !ok) return ok;
            std::memcpy((*region)->data(), region_->data(), size_);
        }
        region_ = std::move(*region);
    }
    return commit(*region_, needed);
}

std::span<const std::uint8_t> PackageBuffer::bytes() const {
    if (!region_) return {};
    return {region_->data(), size_};
}

} // namespace velmora::updater
