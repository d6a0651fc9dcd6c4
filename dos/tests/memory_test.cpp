#include "dos/memory.h"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/fault_guard.h"

// The chosen allocation fails and leaves its vector as it was; the ones before and after
// it succeed, so a test can walk a caller through each of its allocations in turn.
TEST(GuardedMemory, OnlyTheChosenAllocationFails) {
    testkit::FaultsCleared faults;
    dos::fault::failAllocationNth(2);
    std::vector<int> v{1, 2, 3};
    EXPECT_TRUE(dos::tryResize(v, 5));
    EXPECT_EQ(v.size(), 5u);
    EXPECT_FALSE(dos::tryAssign(v, 9, 7));
    EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 0, 0}));
    EXPECT_NE(dos::tryMakeArray<unsigned char>(16), nullptr);
    EXPECT_NE(dos::tryMake<int>(4), nullptr);
}

TEST(GuardedMemory, ObjectsAndArraysFailLikeVectors) {
    testkit::FaultsCleared faults;
    dos::fault::failAllocationNth(1);
    EXPECT_EQ(dos::tryMake<std::vector<int>>(3u, 1), nullptr);
    dos::fault::failAllocationNth(1);
    EXPECT_EQ(dos::tryMakeArray<int>(8), nullptr);
}
