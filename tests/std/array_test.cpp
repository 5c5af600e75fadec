// Growth, shrinking and moves of the arrays counted from 1.
#include <gtest/gtest.h>

#include "std/carray.h"
#include "std/parray.h"
#include "std/usarray.h"
#include "std/vmtarray.h"

using namespace vela;

namespace {
// Counts the block reallocations recorded by blockStats, to tell when an array grew its storage.
u64 reallocCalls() { return blockStats().reallocCalls; }

// The arrays are indexed from 1 to count inclusive.
std::vector<u32> contents(const ULArray& a) {
    std::vector<u32> out;
    for (u32 i = 1; i <= a.count; ++i) out.push_back(a[i]);
    return out;
}
}  // namespace

// Capacity is the smallest multiple of 16 that is at least count + 2, and 0 for an empty array: 14
// + 2 = 16 fits, but 15 + 2 = 17 needs 32.
TEST(ULArray, CapacityFollowsTheCount) {
    const struct {
        u64 count, capacity;
    } cases[] = {{0, 0}, {1, 16}, {14, 16}, {15, 32}, {30, 32}, {31, 48}, {46, 48}, {47, 64}};
    for (const auto& c : cases) EXPECT_EQ(arrayCapacity(c.count), c.capacity) << c.count;
}

// The first append allocates 16 places; the fifteenth needs 17 and reallocates to 32.
TEST(ULArray, FifteenAppendsReallocateTwice) {
    ULArray a;
    const u64 before = reallocCalls();
    for (u32 i = 1; i <= 15; ++i) {
        a.append(i * 10);
        const u64 calls = reallocCalls() - before;
        EXPECT_EQ(calls, i < 15 ? 1u : 2u) << "after append " << i;
    }
    EXPECT_EQ(a.count, 15u);
    EXPECT_EQ(a[15], 150u);
}

// Shrinking to 5 keeps the 48-place block, but the capacity then counts from 5. Growing back to 40
// therefore reallocates even though the old block was large enough.
TEST(ULArray, ShrinkKeepsTheBlockButGrowthFollowsTheCount) {
    ULArray a;
    u64 before = reallocCalls();
    a.resize(40);
    EXPECT_EQ(reallocCalls() - before, 1u);
    u32* block = a.data;
    a.resize(5);
    EXPECT_EQ(reallocCalls() - before, 1u);
    EXPECT_EQ(a.data, block);
    a.resize(40);
    EXPECT_EQ(reallocCalls() - before, 2u);
}

// insert(i, v) puts v at position i and moves the later elements up by one; remove moves them
// down.
TEST(ULArray, InsertAndRemoveMoveTheElements) {
    ULArray a;
    for (u32 v : {1u, 2u, 3u}) a.append(v);
    a.insert(1, 9);
    EXPECT_EQ(contents(a), (std::vector<u32>{9, 1, 2, 3}));
    a.insert(3, 7);
    EXPECT_EQ(contents(a), (std::vector<u32>{9, 1, 7, 2, 3}));
    a.remove(1);
    EXPECT_EQ(contents(a), (std::vector<u32>{1, 7, 2, 3}));
    u32* block = a.data;
    a.remove(a.count);  // the last one: only the count changes
    EXPECT_EQ(contents(a), (std::vector<u32>{1, 7, 2}));
    EXPECT_EQ(a.data, block);
}

// An empty array has no block, and clearing it calls no reallocation.
TEST(ULArray, ClearOnEmptyDoesNothing) {
    ULArray a;
    const u64 before = reallocCalls();
    a.clear();
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(reallocCalls(), before);
}

// The program ends with exit code 4, the code whose table text is "Out of memory".
TEST(ULArrayDeathTest, HugeCountEndsTheProgramInsteadOfWrapping) {
    EXPECT_EXIT(
        {
            ULArray a;
            a.resize(0xFFFFFFFEu);
        },
        testing::ExitedWithCode(4), "");
}

// Positions hold raw pointers, nulls included, and inserting at 1 moves the others up.
TEST(PtrArray, HoldsPointersWithoutOwningThem) {
    int x = 1, y = 2;
    PtrArray a;
    a.append(&x);
    a.append(&y);
    a.insert(1, nullptr);
    EXPECT_EQ(a[1], nullptr);
    EXPECT_EQ(a[2], &x);
    EXPECT_EQ(a[3], &y);
}

namespace {
// Records each destroyed id, so the tests can check which objects the array deleted and in what
// order.
struct Tracked : Basic {
    static inline std::vector<int> destroyed;
    int id;
    explicit Tracked(int i) : id(i) {}
    ~Tracked() override { destroyed.push_back(id); }
};
}  // namespace

// Shrinking deletes positions 3 to 5 in rising order. Growing fills the new positions with null.
// Leaving the scope deletes the remaining objects 1 and 2.
TEST(ObjArray, ShrinkingDestroysTheTailAndGrowingLeavesEmptyPositions) {
    Tracked::destroyed.clear();
    {
        ObjArray a;
        for (int i = 1; i <= 5; ++i) a.append(new Tracked(i));
        a.resize(2);
        EXPECT_EQ(Tracked::destroyed, (std::vector<int>{3, 4, 5}));
        a.resize(4);
        EXPECT_EQ(a[3], nullptr);
        EXPECT_EQ(a[4], nullptr);
        EXPECT_EQ(a.at<Tracked>(2)->id, 2);
    }
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{3, 4, 5, 1, 2}));
}

// Records are copied in by address; inserting third at 1 gives the order third, first, second.
TEST(RecArray, GrowsByItsStepAndMovesRecords) {
    struct Rec {
        u32 a, b;
    };
    RecArray r(sizeof(Rec), 0, 8);
    const Rec first{1, 2}, second{3, 4}, third{5, 6};
    r.insert(1, &first);
    EXPECT_EQ(r.capacity, 11u);
    EXPECT_EQ(r.count, 1u);
    r.append(&second);
    r.insert(1, &third);
    EXPECT_EQ(r.as<Rec>(1)->a, 5u);
    EXPECT_EQ(r.as<Rec>(2)->a, 1u);
    EXPECT_EQ(r.as<Rec>(3)->b, 4u);
    r.clear();
    EXPECT_EQ(r.capacity, 0u);
    // A second clear on the emptied array is allowed.
    r.clear();
}
