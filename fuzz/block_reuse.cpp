// The global operators new and delete of a fuzz target that reuses its large blocks: all
// of them go through one BlockShelf. Aligned forms are left to the runtime.
#include "fuzz/block_reuse.h"

#include <cstddef>
#include <mutex>
#include <new>

#include "fuzz/block_shelf.h"

namespace {

// Constant-initialised, so usable by allocations made before main; never destroyed, so
// usable by those made after it returns.
std::mutex lock;
alignas(fuzzsupport::BlockShelf) unsigned char shelfBytes[sizeof(fuzzsupport::BlockShelf)];
fuzzsupport::BlockShelf* shelfPointer = nullptr;

fuzzsupport::BlockShelf& shelf() {
    if (shelfPointer == nullptr) shelfPointer = new (shelfBytes) fuzzsupport::BlockShelf();
    return *shelfPointer;
}

void* take(size_t n) {
    std::lock_guard<std::mutex> hold(lock);
    return shelf().take(n);
}

void give(void* p) noexcept {
    std::lock_guard<std::mutex> hold(lock);
    shelf().give(p);
}

void* takeOrThrow(size_t n) {
    void* p = take(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void fuzzsupport::startInput() {
    std::lock_guard<std::mutex> hold(lock);
    shelf().startInput();
}

void* operator new(size_t n) {
    return takeOrThrow(n);
}
void* operator new[](size_t n) {
    return takeOrThrow(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return take(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return take(n);
}
void operator delete(void* p) noexcept {
    give(p);
}
void operator delete[](void* p) noexcept {
    give(p);
}
void operator delete(void* p, size_t) noexcept {
    give(p);
}
void operator delete[](void* p, size_t) noexcept {
    give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    give(p);
}
