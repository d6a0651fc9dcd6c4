// The one place where running out of memory is handled: a guarded allocation reports
// failure instead of throwing, and tests can make the nth guarded allocation fail
// (dos::fault::failAllocationNth) to show that each caller copes.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "dos/fault.h"

namespace dos {

// Resizes `v` to n elements; false (v unchanged) when memory runs out.
template <class T>
[[nodiscard]] bool tryResize(std::vector<T>& v, size_t n) {
    if (fault::allocationFails()) return false;
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Sets `v` to n copies of `value`; false (v unchanged) when memory runs out.
template <class T>
[[nodiscard]] bool tryAssign(std::vector<T>& v, size_t n, const T& value) {
    if (fault::allocationFails()) return false;
    try {
        v.assign(n, value);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// A new object or array, or null when memory runs out.
template <class T, class... Args>
std::unique_ptr<T> tryMake(Args&&... args) {
    if (fault::allocationFails()) return nullptr;
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}
template <class T>
std::unique_ptr<T[]> tryMakeArray(size_t n) {
    if (fault::allocationFails()) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

}  // namespace dos
