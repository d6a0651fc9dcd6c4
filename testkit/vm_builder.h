// Builds GEOS VM data files for tests, written from the byte layout alone: the 192-byte
// GEOS header, the VM header at 192, the blocks from 208 on, then the block table (its
// 32-byte header, entry 0 describing the table itself, one 12-byte entry per block).
// Damaged variants are the built bytes with a field patched at the offsets given here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/bytes.h"

namespace testkit {

// File offsets in the VM header.
constexpr size_t VmMagicAt = 200;          // 0xADEB
constexpr size_t VmTableSizeAt = 202;      // the table's size in bytes
constexpr size_t VmTablePositionAt = 204;  // where the table starts

// Offsets inside the block table's header, from the table's start.
constexpr size_t VmTableSizeField = 8;
constexpr size_t VmReservedCountField = 10;
constexpr size_t VmFreeCountField = 12;
constexpr size_t VmUsedCountField = 14;
constexpr size_t VmMapHandleField = 20;
// Offsets inside a table entry.
constexpr size_t VmEntrySizeField = 6;
constexpr size_t VmEntryPositionField = 8;

// The handle of block i of a layout: entry i + 1, at 32 + 12 (i + 1).
constexpr uint16_t vmBlockHandle(size_t blockIndex) {
    return uint16_t(44 + 12 * blockIndex);
}

// A well-formed VM file: every entry used, the blocks laid out in order.
struct VmLayout {
    std::vector<Bytes> blocks{};  // block i lies under vmBlockHandle(i)
    uint16_t map = 44;            // the map block's handle
    uint16_t fileType = 1;        // the GEOS file type at 4 (1: VM data file)
    std::string token{};          // the token characters at 20 (none by default)
    std::string longName{};       // the long name at 32 (none by default)

    Bytes build() const;

    uint32_t tablePosition() const;  // 208 plus the blocks' sizes
    uint16_t entries() const;        // the blocks and entry 0
    uint16_t tableSize() const;      // 32 + 12 per entry
    // File offset of entry i (entry 0 is the table's own).
    size_t entryAt(size_t i) const { return tablePosition() + 32 + 12 * i; }
    // File offset of block i's data.
    uint32_t blockPosition(size_t blockIndex) const;
};

}  // namespace testkit
