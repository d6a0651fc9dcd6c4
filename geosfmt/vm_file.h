// GEOS VM data files: a container of numbered blocks found through a block table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace geosfmt {

// The byte offset of a block table entry, counted from the start of the table header:
// entry i has handle 32 + 12 * i. 16 bits wide wherever it is stored.
using VmHandle = uint16_t;

constexpr size_t VmTableHeaderSize = 32;
constexpr size_t VmBlockEntrySize = 12;

// The entry index a handle names, in 16-bit arithmetic with the remainder dropped.
constexpr uint16_t vmEntryIndex(VmHandle handle) {
    return uint16_t(uint16_t(handle - VmTableHeaderSize) / VmBlockEntrySize);
}
constexpr VmHandle vmHandleOf(uint16_t index) {
    return VmHandle(VmTableHeaderSize + VmBlockEntrySize * index);
}

}  // namespace geosfmt
