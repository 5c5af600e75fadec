// Heap blocks: rounding, in-place resizing, and out of memory as a fatal exit.
#include <gtest/gtest.h>

#include <cstring>

#include "std/memory.h"

using namespace vela;

// A 1-byte request must report at least 4 usable bytes, so blockSize gives the rounded size rather
// than the requested one.
TEST(Memory, SmallBlocksAreRoundedUp) {
    void* block = allocBlock(1);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(blockSize(block), 4u);
    freeBlock(block);
    freeBlock(nullptr);  // ignored
}

TEST(Memory, ReallocOfNoneAllocates) {
    void* block = reallocBlock(nullptr, 10);
    ASSERT_NE(block, nullptr);
    // A 10-byte request through the resize path must report at least 12 usable bytes.
    EXPECT_GE(blockSize(block), 12u);
    freeBlock(block);
}

TEST(Memory, ShrinkingStaysInPlaceAndKeepsTheContents) {
    auto* block = static_cast<unsigned char*>(allocBlock(100));
    for (int i = 0; i < 100; ++i) block[i] = static_cast<unsigned char>(i);
    auto* same = static_cast<unsigned char*>(reallocBlock(block, 40));
    // Shrinking from 100 to 40 bytes must hand back the same address, so the first 40 bytes never
    // need a copy.
    EXPECT_EQ(same, block);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(same[i], i);
    freeBlock(same);
}

TEST(Memory, GrowingMovesTheContentsWhenItMust) {
    auto* block = static_cast<unsigned char*>(allocBlock(64));
    void* blocker = allocBlock(64);  // makes growing in place unlikely
    std::memset(block, 0x5A, 64);
    // Growing to 1 MiB may move the block, and the first 64 bytes must arrive at the new address
    // intact.
    auto* grown = static_cast<unsigned char*>(reallocBlock(block, 1 << 20));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(grown[i], 0x5A);
    freeBlock(grown);
    freeBlock(blocker);
}

TEST(MemoryDeathTest, SizesPastTheLimitEndTheProgram) {
    // EXPECT_EXIT runs each statement in a child process, so the exit with code 4 on an oversized
    // allocation or resize ends only that child and not the test binary.
    EXPECT_EXIT(allocBlock(4294967265ull), testing::ExitedWithCode(4), "");
    EXPECT_EXIT(
        {
            void* block = allocBlock(16);
            reallocBlock(block, 4294967265ull);
        },
        testing::ExitedWithCode(4), "");
    // Near 4 GiB the rounding must not wrap to a tiny block.
    EXPECT_EXIT(
        {
            void* block = allocBlock(16);
            reallocBlock(block, 0xFFFFFFFFull);
        },
        testing::ExitedWithCode(4), "");
}
