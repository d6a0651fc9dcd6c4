// The fixed places of a GEOS application file (geode): behind the common 192-byte header
// come the resource counts, the root reference, a second copy of the token and, from 288
// on, two tables that readers skip, then the resource size and position tables. Also the
// resource header and the root chunk's icon list and token.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geosfmt/geos_header.h"

namespace geosfmt {

// In the common header: the token and the long name.
constexpr uint32_t GeodeTokenOffset = GeosHeader::TokenOffset;
constexpr uint32_t GeodeLongNameOffset = GeosHeader::LongNameOffset;

// Three words: N resources, L entries of the first skipped table, E of the second.
constexpr uint32_t GeodeCountsOffset = 208;
// The root reference: the root chunk's handle, then its resource number.
constexpr uint32_t GeodeRootHandleOffset = 220;
constexpr uint32_t GeodeRootResourceOffset = 222;
// The token once more, as it is in the header at 20.
constexpr uint32_t GeodeTokenCopyOffset = 256;
// The first skipped table; the size table follows both skipped tables, the position table
// follows the size table.
constexpr uint32_t GeodeTablesOffset = 288;

constexpr uint32_t GeodeFirstTableEntrySize = 14;
constexpr uint32_t GeodeSecondTableEntrySize = 4;
constexpr uint32_t GeodeSizeEntrySize = 2;      // one word per resource
constexpr uint32_t GeodePositionEntrySize = 4;  // one double word per resource
// All bytes the resource tables give each resource: its size, its position, one more word.
constexpr uint32_t GeodeResourceTablesEntrySize = GeodeSizeEntrySize + GeodePositionEntrySize + 2;

// Offset of the resource size table, for L and E entries in the skipped tables.
constexpr uint32_t geodeSizeTableOffset(uint16_t firstEntries, uint16_t secondEntries) {
    return GeodeTablesOffset + GeodeFirstTableEntrySize * firstEntries +
           GeodeSecondTableEntrySize * secondEntries;
}

// Every resource begins with a header: the offset H of its handle table, its block size B,
// the count C of handle table entries, and a word at 20 that follows B when H >= 32.
constexpr size_t GeodeResourceHeaderSize = 22;
constexpr uint16_t GeodeResourceHandleTableOffset = 2;
constexpr uint16_t GeodeResourceBlockSizeOffset = 8;
constexpr uint16_t GeodeResourceEntryCountOffset = 10;
constexpr uint16_t GeodeResourceWord20Offset = 20;
// Handle table entries that lead to no data: a free entry and an empty chunk.
constexpr uint16_t GeodeFreeEntry = 0;
constexpr uint16_t GeodeEmptyChunk = 0xFFFF;

// Inside the root chunk's data: the handle of the icon list, and the token.
constexpr uint16_t GeodeRootIconListOffset = 20;
constexpr uint16_t GeodeRootTokenOffset = 30;
// An icon list entry: its type key, then the icon's chunk handle and resource number.
constexpr size_t GeodeIconListEntrySize = 6;

// The 16-bit key of an entry of the icon list, one per kind of display.
constexpr uint16_t GeodeIconTypeVga = 0x10C6;
constexpr uint16_t GeodeIconTypeMono = 0x10C1;
constexpr uint16_t GeodeIconTypeCga = 0x10E1;

}  // namespace geosfmt
