// The Windows bulk memory for real: reserved address space that
// VirtualQuery reports as reserved until commit() makes it memory, and a
// region that keeps what is written in it as it is committed further.
#include <cstring>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/bulk_memory.hpp"

namespace velmora::windows_platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The state (MEM_COMMIT, MEM_RESERVE) of the page at `address`, and how far
// that state reaches from it.
std::pair<DWORD, std::size_t> state_at(const std::uint8_t* address) {
    MEMORY_BASIC_INFORMATION info{};
    EXPECT_NE(VirtualQuery(address, &info, sizeof info), 0u);
    const auto end = static_cast<const std::uint8_t*>(info.BaseAddress) + info.RegionSize;
    return {info.State, static_cast<std::size_t>(end - address)};
}

TEST(VirtualBulkMemoryTest, ReservedSpaceBecomesMemoryOnlyAsFarAsItIsCommitted) {
    VirtualBulkMemory memory;
    auto region = memory.reserve(256 * kMiB);
    ASSERT_TRUE(region) << region.error().message;
    BulkRegion& r = **region;
    EXPECT_EQ(r.capacity(), 256 * kMiB);
    EXPECT_EQ(r.committed(), 0u);
    EXPECT_EQ(state_at(r.data()).first, static_cast<DWORD>(MEM_RESERVE));

    ASSERT_TRUE(r.commit(32 * kMiB));
    EXPECT_EQ(r.committed(), 32 * kMiB);
    EXPECT_EQ(state_at(r.data()), std::make_pair(static_cast<DWORD>(MEM_COMMIT), 32 * kMiB));
    EXPECT_EQ(state_at(r.data() + 32 * kMiB), std::make_pair(static_cast<DWORD>(MEM_RESERVE), 224 * kMiB));

    std::memset(r.data(), 0x5a, 32 * kMiB);
    ASSERT_TRUE(r.commit(8 * kMiB));  // less than committed: nothing changes
    EXPECT_EQ(r.committed(), 32 * kMiB);
    ASSERT_TRUE(r.commit(40 * kMiB + 5));  // not a page multiple
    EXPECT_EQ(r.committed(), 40 * kMiB + 5);
    EXPECT_EQ(r.data()[32 * kMiB - 1], 0x5a) << "committing more keeps what was written";
    EXPECT_EQ(r.data()[40 * kMiB + 4], 0) << "fresh memory reads as zeros";
    ASSERT_TRUE(r.commit(1024 * kMiB));
    EXPECT_EQ(r.committed(), 256 * kMiB) << "never past the capacity";
}

TEST(VirtualBulkMemoryTest, WhatCannotBeReservedFailsWithTheSystemsWords) {
    VirtualBulkMemory memory;
    auto zero = memory.reserve(0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message, "cannot reserve 0 bytes of memory");
    auto huge = memory.reserve(std::size_t{1} << 62);  // more than a process's address space
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message.rfind("cannot reserve 4611686018427387904 bytes of memory: ", 0), 0u)
        << huge.error().message;
    EXPECT_GT(huge.error().message.size(), std::string("cannot reserve 4611686018427387904 bytes of memory: ").size());
}

} // namespace
} // namespace velmora::windows_platform
