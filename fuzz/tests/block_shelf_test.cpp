// The shelf of large blocks hands a block out again only in a later input, keeps what was
// not asked for and what was given back poisoned, and keeps no more than it may.
#include "fuzz/block_shelf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define GEOS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GEOS_TEST_ASAN 1
#endif
#endif

namespace {

using fuzzsupport::BlockShelf;

constexpr size_t Large = BlockShelf::SmallestKept * 3 + 5;  // a 256 KiB block

TEST(BlockShelf, HandsABlockOutAgainOnlyInALaterInput) {
    BlockShelf shelf;
    void* first = shelf.take(Large);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xAB, Large);
    shelf.give(first);
    EXPECT_EQ(shelf.shelved(), 1u);

    // Still in the same input: a new block, so that the old one stays poisoned.
    void* second = shelf.take(Large);
    EXPECT_NE(second, first);
    shelf.give(second);

    shelf.startInput();
    void* a = shelf.take(Large - 100);  // the same capacity
    void* b = shelf.take(Large + 1000);
    EXPECT_TRUE((a == first && b == second) || (a == second && b == first));
    EXPECT_EQ(shelf.shelved(), 0u);
    // A block of another capacity is not taken from the shelf.
    shelf.give(a);
    shelf.startInput();
    void* c = shelf.take(Large * 4);
    EXPECT_NE(c, a);
    shelf.give(b);
    shelf.give(c);
    EXPECT_EQ(shelf.shelved(), 3u);
}

TEST(BlockShelf, SmallAndForeignBlocksGoStraightToTheHeap) {
    BlockShelf shelf;
    void* small = shelf.take(BlockShelf::SmallestKept - 1);
    ASSERT_NE(small, nullptr);
    shelf.give(small);
    void* empty = shelf.take(0);
    ASSERT_NE(empty, nullptr);
    shelf.give(empty);
    void* foreign = std::malloc(BlockShelf::SmallestKept * 2);
    shelf.give(foreign);
    shelf.give(nullptr);
    EXPECT_EQ(shelf.shelved(), 0u);
    // More than the shelf can follow at once: the rest are plain blocks, freed on return.
    std::vector<void*> many;
    for (size_t i = 0; i < BlockShelf::Followed + 3; ++i) many.push_back(shelf.take(Large));
    for (void* p : many) {
        ASSERT_NE(p, nullptr);
        shelf.give(p);
    }
    EXPECT_EQ(shelf.shelved(), BlockShelf::Shelved);
    // A block too large to keep.
    void* huge = shelf.take(BlockShelf::LargestKept + 1);
    ASSERT_NE(huge, nullptr);
    shelf.give(huge);
    EXPECT_EQ(shelf.shelved(), BlockShelf::Shelved);
}

#ifdef GEOS_TEST_ASAN
TEST(BlockShelf, PoisonsWhatWasNotAskedForAndWhatWasGivenBack) {
    BlockShelf shelf;
    auto* p = static_cast<uint8_t*>(shelf.take(Large));
    EXPECT_EQ(__asan_region_is_poisoned(p, Large), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(p + Large));
    shelf.give(p);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    EXPECT_TRUE(__asan_address_is_poisoned(p + Large / 2));
    shelf.startInput();
    // Taken again for fewer bytes: the bytes past them are poisoned, the odd last one too.
    auto* q = static_cast<uint8_t*>(shelf.take(Large - 3));
    ASSERT_EQ(q, p);
    EXPECT_EQ(__asan_region_is_poisoned(q, Large - 3), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(q + Large - 3));
    EXPECT_TRUE(__asan_address_is_poisoned(q + Large));
    shelf.give(q);
}

TEST(BlockShelf, AnOverflowIsStillReported) {
    BlockShelf shelf;
    auto* p = static_cast<volatile uint8_t*>(shelf.take(Large));
    EXPECT_DEATH(p[Large] = 1, "use-after-poison");
    shelf.give(const_cast<uint8_t*>(p));
    EXPECT_DEATH(p[0] = 1, "use-after-poison");
}
#endif

}  // namespace
