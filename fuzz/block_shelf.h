// A shelf of large heap blocks for a fuzz target that allocates megabytes for each input.
// The address sanitizer maps every block over 128 KiB afresh and unmaps it when it is
// freed, so each input pays for the kernel faulting in and zeroing its pages again; a
// block kept on the shelf is handed out again instead. A block given back while an input
// runs rests, wholly poisoned, until the next input starts, so that a use after free
// inside one input is still reported; the bytes of a block past what was asked for stay
// poisoned, so that an overflow is reported too.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdlib>

namespace fuzzsupport {

class BlockShelf {
  public:
    // Smaller blocks come from malloc and go back to free at once.
    static constexpr size_t SmallestKept = size_t(64) << 10;
    // Nor are blocks larger than this kept.
    static constexpr size_t LargestKept = size_t(256) << 20;
    // Blocks on the shelf at most, resting or not; more are freed.
    static constexpr size_t Shelved = 32;
    // Large blocks handed out and not yet given back that the shelf can follow; a large
    // block asked for beyond them comes from malloc like a small one.
    static constexpr size_t Followed = 64;

    BlockShelf() = default;
    BlockShelf(const BlockShelf&) = delete;
    BlockShelf& operator=(const BlockShelf&) = delete;
    ~BlockShelf() {
        for (size_t i = 0; i < shelvedCount_; ++i) release(shelved_[i]);
    }

    // At least n bytes, of which exactly the first n may be used; nullptr when the memory
    // cannot be had.
    void* take(size_t n) {
        if (n < SmallestKept || n > LargestKept || outCount_ == Followed)
            return std::malloc(n == 0 ? 1 : n);
        const size_t capacity = capacityFor(n);
        void* p = nullptr;
        for (size_t i = 0; i < shelvedCount_; ++i) {
            if (shelved_[i].capacity == capacity && !shelved_[i].resting) {
                p = shelved_[i].p;
                shelved_[i] = shelved_[--shelvedCount_];
                break;
            }
        }
        if (p == nullptr) {
            p = std::malloc(capacity);
            if (p == nullptr) return nullptr;
            ASAN_POISON_MEMORY_REGION(p, capacity);
        }
        ASAN_UNPOISON_MEMORY_REGION(p, n);
        out_[outCount_++] = Block{p, capacity, false};
        return p;
    }

    // Takes back what take() gave; a null pointer is ignored.
    void give(void* p) {
        if (p == nullptr) return;
        for (size_t i = 0; i < outCount_; ++i) {
            if (out_[i].p != p) continue;
            Block b = out_[i];
            out_[i] = out_[--outCount_];
            if (shelvedCount_ == Shelved) {
                release(b);
                return;
            }
            ASAN_POISON_MEMORY_REGION(b.p, b.capacity);
            b.resting = true;
            shelved_[shelvedCount_++] = b;
            return;
        }
        std::free(p);
    }

    // A new input begins: the blocks given back so far may be handed out again.
    void startInput() {
        for (size_t i = 0; i < shelvedCount_; ++i) shelved_[i].resting = false;
    }

    size_t shelved() const { return shelvedCount_; }

  private:
    struct Block {
        void* p;
        size_t capacity;
        bool resting;  // given back during the current input
    };

    // Powers of two, so that planes of nearly the same size share blocks.
    static size_t capacityFor(size_t n) {
        size_t c = SmallestKept;
        while (c < n) c *= 2;
        return c;
    }

    static void release(const Block& b) {
        ASAN_UNPOISON_MEMORY_REGION(b.p, b.capacity);
        std::free(b.p);
    }

    // Fixed arrays: the shelf serves operator new and may not allocate itself.
    Block out_[Followed] = {};
    size_t outCount_ = 0;
    Block shelved_[Shelved] = {};
    size_t shelvedCount_ = 0;
};

}  // namespace fuzzsupport
