/*
 * Checks an arena that hands out 8-byte aligned memory from a chain of blocks and is reused
 * through Rewind. RunCycle repeats one fixed series of allocations, and RoundedTotal gives the
 * bytes the arena should count for it. A Rewind after an overrun folds the blocks into one, so
 * later equal cycles stay inside it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/esb/bump_arena.h"

using plexa_host::CBumpArena;

namespace {

// The allocations of one cycle: sizes that leave unused tails in blocks.
const std::vector<size_t> kCycle = {200, 100, 300, 17, 900, 5, 40};

std::vector<void*> RunCycle(CBumpArena& arena) {
    std::vector<void*> out;
    for (size_t bytes : kCycle) {
        void* p = arena.Allocate(bytes);
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        out.push_back(p);
    }
    return out;
}

// Each size is rounded up to a multiple of 8, as 17 becomes 24 and 5 becomes 8, so the cycle adds
// up to 1584.
size_t RoundedTotal() {
    size_t total = 0;
    for (size_t bytes : kCycle) total += (bytes + 7) & ~size_t{7};
    return total;
}

TEST(EsbArena, RewindFoldsIntoOneBlockOfTheBytesUsed) {
    // 256 bytes cannot hold the 1584 of a cycle, so the first cycle has to spill into further
    // blocks.
    alignas(8) uint8_t own[256];
    CBumpArena arena(own, sizeof own);
    std::vector<void*> first = RunCycle(arena);
    EXPECT_EQ(arena.UsedBytes(), RoundedTotal());
    EXPECT_TRUE(arena.Contains(first.front()));
    EXPECT_TRUE(arena.Contains(first.back()));
    arena.Rewind();
    // The bytes handed out (rounded up a little), not the blocks that held them.
    EXPECT_GE(arena.FirstBlockBytes(), RoundedTotal());
    EXPECT_LT(arena.FirstBlockBytes(), RoundedTotal() + 64);

    // From now on every cycle fits in that one block, contiguously.
    for (int round = 0; round < 3; ++round) {
        const size_t block = arena.FirstBlockBytes();
        std::vector<void*> again = RunCycle(arena);
        const auto* start = static_cast<const uint8_t*>(again.front());
        for (size_t i = 0; i < again.size(); ++i) {
            EXPECT_TRUE(arena.Contains(again[i]));
            EXPECT_LE(static_cast<const uint8_t*>(again[i]) + kCycle[i], start + block);
        }
        // The folded block has replaced the caller's buffer, which no longer counts as the arena's
        // memory.
        EXPECT_FALSE(arena.Contains(own));
        arena.Rewind();
        EXPECT_EQ(arena.FirstBlockBytes(), block) << "a cycle that fits does not fold again";
    }
}

TEST(EsbArena, FirstBlockGrowsOnlyWhenAskedOrOverrun) {
    CBumpArena arena(64);
    EXPECT_EQ(arena.FirstBlockBytes(), 64u);
    EXPECT_NE(arena.Allocate(8), nullptr);
    // The argument is a minimum for the first block, so 64 bytes become at least 1000.
    arena.Rewind(1000);
    EXPECT_GE(arena.FirstBlockBytes(), 1000u);
    void* p = arena.Allocate(1000);
    EXPECT_TRUE(arena.Contains(p));
    arena.Rewind();
    EXPECT_GE(arena.FirstBlockBytes(), 1000u) << "the first block never shrinks";
    size_t length = 0;
    const char* copy = arena.CopyString("a text", &length);
    EXPECT_STREQ(copy, "a text");
    EXPECT_EQ(length, 6u);
}

}  // namespace
