// Stored icons for test fixtures and samples, written from the stored layout alone: kind,
// the two header words, tag 0x1A, element size, width, height, compaction, format, the
// rows (mask bytes, then colour bytes), an end marker and two trailing bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace testkit {

using Bytes = std::vector<uint8_t>;

// The kind byte of a VGA icon, the only kind stored with a colour plane.
inline constexpr uint8_t StoredKindVga = 0x46;

// PackBits as the stored icons use it: three or more equal bytes become a repeat run (at
// most 127), everything else literal runs of at most 128.
Bytes packBits(const Bytes& in);

// The stored form of a `width` x `height` icon whose pixel (x, y), 1-based, is
// `pixel(x, y)`: -1 transparent, else 0-15. VGA icons are masked colour, the other kinds
// masked monochrome; the rows are packed as one stream unless `packed` is false.
Bytes storedIcon(uint8_t kind, int width, int height, const std::function<int(int, int)>& pixel,
                 bool packed = true);

}  // namespace testkit
