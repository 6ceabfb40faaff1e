// The package buffer's reservation, commit-ahead, growth and cap, over a
// heap memory port that counts what is reserved and committed. The real
// memory ports are tested in the integration and Windows tiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/fakes/fake_bulk_memory.hpp"
#include "updater/package_buffer.hpp"

namespace velmora::updater {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Bytes that differ from one position to the next, so that a chunk copied
// to the wrong place or lost in a move shows.
std::string pattern(std::size_t from, std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((from + i) * 2654435761u >> 11);
    return s;
}

bool holds_pattern(const PackageBuffer& buffer) {
    const auto bytes = buffer.bytes();
    const std::string expected = pattern(0, bytes.size());
    return bytes.size() == buffer.size() &&
           std::equal(bytes.begin(), bytes.end(), expected.begin(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// Appends `total` bytes of the pattern in chunks of `chunk`; after every
// append the memory committed covers the bytes and runs at most one step
// ahead of them.
void fill(PackageBuffer& buffer, const fakes::FakeBulkMemory& memory, std::size_t total, std::size_t chunk) {
    for (std::size_t done = 0; done < total; done += chunk) {
        const std::size_t n = std::min(chunk, total - done);
        ASSERT_TRUE(buffer.append(pattern(done, n)));
        ASSERT_GE(memory.committed, buffer.size());
        ASSERT_LE(memory.committed, buffer.size() + kCommitAhead) << "after " << buffer.size() << " bytes";
    }
}

TEST(PackageBuffer, TheAnnouncedSizeIsReservedOnceAndCommittedInBoundedSteps) {
    fakes::FakeBulkMemory memory;
    PackageBuffer buffer(memory);
    const std::size_t size = 80 * kMiB + 123;
    ASSERT_TRUE(buffer.expect(size));
    EXPECT_EQ(memory.reservations, std::vector<std::size_t>{size});
    EXPECT_EQ(memory.committed, 0u) << "nothing is committed before the first byte";

    fill(buffer, memory, size, 512 * 1024);
    EXPECT_EQ(memory.reservations.size(), 1u) << "the bytes were never moved";
    EXPECT_EQ(memory.committed, size) << "never more than the reservation";
    EXPECT_TRUE(holds_pattern(buffer));
}

// Fault pinned: a server that announces 1 GiB and sends ten bytes must not
// make the shell commit 1 GiB on its word.
TEST(PackageBuffer, AnAnnouncedSizeThatIsNeverSentCommitsOneStepOnly) {
    fakes::FakeBulkMemory memory;
    {
        PackageBuffer buffer(memory);
        ASSERT_TRUE(buffer.expect(kMaxPackageBytes));
        ASSERT_TRUE(buffer.append("0123456789"));
        EXPECT_EQ(memory.reservations, std::vector<std::size_t>{kMaxPackageBytes});
        EXPECT_LE(memory.most_committed, kCommitAhead);
        EXPECT_EQ(std::string(buffer.bytes().begin(), buffer.bytes().end()), "0123456789");
    }
    EXPECT_EQ(memory.live_regions, 0u);
    EXPECT_EQ(memory.committed, 0u);
}

TEST(PackageBuffer, WithoutAnAnnouncedSizeItGrowsByDoublingUpToTheCap) {
    fakes::FakeBulkMemory memory;
    const std::size_t cap = 5 * kMiB + 7;
    PackageBuffer buffer(memory, cap);
    fill(buffer, memory, cap, 300 * 1000);
    EXPECT_EQ(memory.reservations, (std::vector<std::size_t>{kFirstReservation, 2 * kMiB, 4 * kMiB, cap}));
    EXPECT_EQ(memory.live_regions, 1u) << "each outgrown reservation is released";
    EXPECT_TRUE(holds_pattern(buffer));

    auto over = buffer.append("x");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "the update package is larger than 5242887 bytes, the most the shell downloads");
    EXPECT_EQ(buffer.size(), cap) << "what it holds stays";
    EXPECT_TRUE(holds_pattern(buffer));
}

TEST(PackageBuffer, MoreThanAnnouncedGrowsTheBufferAndKeepsEveryByte) {
    fakes::FakeBulkMemory memory;
    PackageBuffer buffer(memory);
    ASSERT_TRUE(buffer.expect(10));
    ASSERT_TRUE(buffer.append(pattern(0, 10)));
    ASSERT_TRUE(buffer.append(pattern(10, 5)));
    EXPECT_EQ(memory.reservations, (std::vector<std::size_t>{10, 20})) << "doubled";
    EXPECT_EQ(buffer.size(), 15u);
    EXPECT_TRUE(holds_pattern(buffer));
}

TEST(PackageBuffer, TheCapIsKeptAndSaidTheSameWayWhateverPassesIt) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> announced;
        std::size_t sent;
        bool accepted;
    };
    const std::uint64_t cap = 3000;
    const Case cases[] = {
        {"announced over the cap", cap + 1, 0, false},
        {"announced exactly the cap", cap, cap, true},
        {"unannounced, exactly the cap", std::nullopt, cap, true},
        {"unannounced, one byte over", std::nullopt, cap + 1, false},
        {"announced under the cap, sent over it", 100, cap + 1, false},
    };
    for (const auto& c : cases) {
        fakes::FakeBulkMemory memory;
        PackageBuffer buffer(memory, cap);
        Status status = c.announced ? buffer.expect(*c.announced) : Status{};
        for (std::size_t done = 0; status && done < c.sent; done += 1000)
            status = buffer.append(pattern(done, std::min<std::size_t>(1000, c.sent - done)));
        EXPECT_EQ(bool(status), c.accepted) << c.name;
        if (!status) {
            EXPECT_EQ(status.error().message, "the update package is larger than 3000 bytes, the most the shell downloads")
                << c.name;
        }
        EXPECT_LE(buffer.size(), cap) << c.name;
        EXPECT_TRUE(holds_pattern(buffer)) << c.name;
    }
}

// Committing ahead is a head start only: short of memory, the buffer takes
// what each chunk needs, and fails only when even that cannot be had.
TEST(PackageBuffer, MemoryThatCannotBeHadFailsTheAppendAndKeepsWhatIsHeld) {
    fakes::FakeBulkMemory memory;
    memory.commit_limit = 40 * kMiB;
    PackageBuffer buffer(memory);
    ASSERT_TRUE(buffer.expect(100 * kMiB));
    ASSERT_TRUE(buffer.append(pattern(0, 33 * kMiB)));
    for (std::size_t done = 33 * kMiB; done < 40 * kMiB; done += kMiB)
        ASSERT_TRUE(buffer.append(pattern(done, kMiB))) << done;  // a step ahead is more than the limit
    auto refused = buffer.append(pattern(40 * kMiB, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "cannot commit: out of memory");
    EXPECT_EQ(buffer.size(), 40 * kMiB);
    EXPECT_TRUE(holds_pattern(buffer));
}

TEST(PackageBuffer, AnEmptyAnswerReservesNothing) {
    fakes::FakeBulkMemory memory;
    PackageBuffer buffer(memory);
    ASSERT_TRUE(buffer.expect(0));
    ASSERT_TRUE(buffer.append(""));
    EXPECT_TRUE(memory.reservations.empty());
    EXPECT_TRUE(buffer.bytes().empty());
}

} // namespace
} // namespace velmora::updater
