// Memory for the PNG library and zlib through the guarded allocation of dos/memory.h, so
// that a test can make any one of their allocations fail as well.
#pragma once

#include <spng.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>

#include "dos/fault.h"

namespace pictures {

// How many guarded allocations have failed, on any thread (a picture may be decoded on a
// thread of its own). The library reports a failed allocation inside zlib as corrupt data; a
// count that moved tells the two apart.
inline std::atomic<unsigned long>& failedAllocations() {
    static std::atomic<unsigned long> count{0};
    return count;
}

inline void* counted(void* p) {
    if (!p) ++failedAllocations();
    return p;
}
inline void* guardedMalloc(size_t n) {
    return counted(dos::fault::allocationFails() ? nullptr : std::malloc(n));
}
inline void* guardedRealloc(void* p, size_t n) {
    return counted(dos::fault::allocationFails() ? nullptr : std::realloc(p, n));
}
inline void* guardedCalloc(size_t count, size_t n) {
    return counted(dos::fault::allocationFails() ? nullptr : std::calloc(count, n));
}
inline void guardedFree(void* p) {
    std::free(p);
}

inline spng_alloc guardedAllocator() {
    return {guardedMalloc, guardedRealloc, guardedCalloc, guardedFree};
}

inline voidpf guardedZlibAlloc(voidpf, uInt count, uInt n) {
    return guardedCalloc(count, n);
}
inline void guardedZlibFree(voidpf, voidpf p) {
    std::free(p);
}

}  // namespace pictures
