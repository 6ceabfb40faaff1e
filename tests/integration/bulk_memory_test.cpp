// The Linux bulk memory for real: what is reserved is address space only,
// what is committed is memory (faulted in ahead with MADV_POPULATE_WRITE, or
// on first touch as on kernels without it), and the region keeps what is
// written in it as it is opened further. Residency is read with mincore(2).
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/bulk_memory.hpp"

namespace velmora {
namespace {

using linux_platform::MappedBulkMemory;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// How many of the pages of [from, from + length) are in memory.
std::size_t resident_pages(const std::uint8_t* base, std::size_t from, std::size_t length) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> map((length + page - 1) / page);
    EXPECT_EQ(mincore(const_cast<std::uint8_t*>(base) + from, length, map.data()), 0) << std::strerror(errno);
    std::size_t n = 0;
    for (unsigned char m : map) n += m & 1;
    return n;
}

std::size_t pages(std::size_t bytes) { return bytes / static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

TEST(MappedBulkMemory, CommittedMemoryIsFaultedInAheadAndTheRestStaysAddressSpace) {
    MappedBulkMemory memory;
    auto region = memory.reserve(512 * kMiB);
    ASSERT_TRUE(region) << region.error().message;
    BulkRegion& r = **region;
    EXPECT_EQ(r.capacity(), 512 * kMiB);
    EXPECT_EQ(r.committed(), 0u);

    ASSERT_TRUE(r.commit(32 * kMiB));
    EXPECT_EQ(r.committed(), 32 * kMiB);
    EXPECT_EQ(resident_pages(r.data(), 0, 32 * kMiB), pages(32 * kMiB)) << "faulted in before any write";
    EXPECT_EQ(resident_pages(r.data(), 32 * kMiB, 480 * kMiB), 0u) << "the reservation beyond costs no memory";

    std::memset(r.data(), 0x5a, 32 * kMiB);
    ASSERT_TRUE(r.commit(16 * kMiB));  // less than committed: nothing changes
    EXPECT_EQ(r.committed(), 32 * kMiB);
    ASSERT_TRUE(r.commit(40 * kMiB + 5));  // not a page multiple
    EXPECT_EQ(r.committed(), 40 * kMiB + 5);
    EXPECT_EQ(r.data()[32 * kMiB - 1], 0x5a) << "opening more keeps what was written";
    EXPECT_EQ(r.data()[40 * kMiB + 4], 0) << "fresh memory reads as zeros";
    ASSERT_TRUE(r.commit(1024 * kMiB));
    EXPECT_EQ(r.committed(), 512 * kMiB) << "never past the capacity";
}

// Makes this process's kernel answer madvise(MADV_POPULATE_WRITE) with
// EINVAL, as kernels before 5.14 do; every other call goes through.
bool act_as_an_old_kernel() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_madvise, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MADV_POPULATE_WRITE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Fails the child process with `what` on standard error.
void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

TEST(MappedBulkMemory, OnAKernelWithoutPopulatePagesComeOnFirstWrite) {
    EXPECT_EXIT(
        {
            require(act_as_an_old_kernel(), "seccomp filter refused");
            std::uint8_t probe[1];
            require(madvise(probe - reinterpret_cast<std::uintptr_t>(probe) % sysconf(_SC_PAGESIZE), 1,
                            MADV_POPULATE_WRITE) != 0 &&
                        errno == EINVAL,
                    "the filter does not answer EINVAL");
            MappedBulkMemory memory;
            auto region = memory.reserve(64 * kMiB);
            require(bool(region), "reserve failed");
            BulkRegion& r = **region;
            for (std::size_t step = 1; step <= 2; ++step) {  // the second after EINVAL was seen once
                require(bool(r.commit(step * 32 * kMiB)), "commit failed instead of falling back");
                require(r.committed() == step * 32 * kMiB, "not committed");
                require(resident_pages(r.data(), (step - 1) * 32 * kMiB, 32 * kMiB) == 0, "faulted in after all");
                std::memset(r.data() + (step - 1) * 32 * kMiB, 7, 32 * kMiB);
                require(resident_pages(r.data(), (step - 1) * 32 * kMiB, 32 * kMiB) == pages(32 * kMiB),
                        "written pages not resident");
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The same first-touch path, chosen outright.
TEST(MappedBulkMemory, WithoutPrefaultingCommittedPagesComeOnFirstWrite) {
    MappedBulkMemory memory(MappedBulkMemory::Prefault::on_touch);
    auto region = memory.reserve(8 * kMiB + 100);
    ASSERT_TRUE(region) << region.error().message;
    BulkRegion& r = **region;
    ASSERT_TRUE(r.commit(8 * kMiB + 100));
    EXPECT_EQ(resident_pages(r.data(), 0, 8 * kMiB), 0u);
    std::memset(r.data(), 1, 8 * kMiB + 100);
    EXPECT_EQ(resident_pages(r.data(), 0, 8 * kMiB), pages(8 * kMiB));
    EXPECT_EQ(r.data()[8 * kMiB + 99], 1);
}

TEST(MappedBulkMemory, WhatCannotBeReservedFailsWithTheSystemsWords) {
    MappedBulkMemory memory;
    auto zero = memory.reserve(0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message, "cannot reserve 0 bytes of memory");
    // More address space than x86-64 user space has.
    auto huge = memory.reserve(std::size_t{1} << 62);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message, "cannot reserve 4611686018427387904 bytes of memory: Cannot allocate memory");
}

} // namespace
} // namespace velmora
