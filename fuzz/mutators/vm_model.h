// VM files and backgrounds as the mutators see them. A VM file is its blocks in handle order
// (testkit's VmLayout, which writes the headers and the block table); a background is the
// map block and the chain of bitmap blocks inside one: the picture's size and kind, the first
// block's prefix and palette, and each block's line count and row data. Both are written
// back consistent (sizes, offsets, handles and links), with an occasional field damaged on
// purpose so that the readers' refusals stay covered.
#pragma once

#include <numeric>
#include <optional>
#include <string>

#include "fuzz/mutators/mutate_common.h"
#include "testkit/vm_builder.h"

namespace fuzzmut {

using testkit::VmLayout;

// Blocks past this many are dropped when a file is read: the targets gain nothing from them.
constexpr size_t MaxVmBlocks = 256;

// The block index that a handle names in a layout (entry i + 1 is block i), if any.
inline std::optional<size_t> blockOfHandle(const VmLayout& l, uint16_t handle) {
    const uint16_t entry = uint16_t(uint16_t(handle - 32) / 12);
    if (entry == 0 || entry - 1u >= l.blocks.size()) return std::nullopt;
    return entry - 1u;
}

// The text of a zero-ended field of at most n bytes.
inline std::string textAt(const Bytes& b, size_t at, size_t n) {
    std::string s;
    for (size_t i = at; i < b.size() && i < at + n && b[i] != 0; ++i) s.push_back(char(b[i]));
    return s;
}

// The blocks of a VM file whose block table can be read; none otherwise.
inline std::optional<VmLayout> parseVm(const Bytes& b) {
    if (b.size() < 208 || get32(b, 0) != 0x53CF45C7 || get16(b, 200) != 0xADEB) return std::nullopt;
    const uint64_t table = get32(b, 204);
    if (table + 32 > b.size()) return std::nullopt;
    const uint16_t count =
        uint16_t(get16(b, table + 10) + get16(b, table + 12) + get16(b, table + 14));
    if (count == 0 || table + 32 + 12ull * count > b.size()) return std::nullopt;
    VmLayout l;
    l.fileType = get16(b, 4);
    l.token = textAt(b, 20, 4);
    l.longName = textAt(b, 32, 159);
    l.map = get16(b, table + 20);
    for (size_t i = 1; i < count && l.blocks.size() < MaxVmBlocks; ++i) {
        const size_t at = table + 32 + 12 * i;
        const uint16_t size = get16(b, at + 6);
        const uint64_t position = get32(b, at + 8);
        l.blocks.push_back(position + size <= b.size() ? sliceOf(b, position, size) : Bytes{});
    }
    return l;
}

// Damages one field of a built file: the header, the block table or an entry, or cuts it.
inline void damageVm(Bytes& f, const VmLayout& l, Rng& r) {
    const size_t table = l.tablePosition();
    switch (r.below(9)) {
        case 0:
            put16(f, 4, r.tweak16(1));
            break;
        case 1:
            put16(f, 200, r.tweak16(0xADEB));
            break;
        case 2:
            put32(f, 204, r.tweak32(uint32_t(table)));
            break;
        case 3: {
            const size_t at = table + 10 + 2 * r.below(3);
            put16(f, at, r.tweak16(get16(f, at)));
            break;
        }
        case 4:
            put16(f, table + 20, r.tweak16(l.map));
            break;
        case 5:
        case 6: {
            const size_t at = l.entryAt(r.below(l.entries()));
            if (r.below(2))
                put16(f, at + 6, r.tweak16(get16(f, at + 6)));
            else
                put32(f, at + 8, r.tweak32(get32(f, at + 8)));
            break;
        }
        case 7:
            f.resize(r.below(uint32_t(f.size())));
            break;
        default:
            put16(f, 202, r.tweak16(get16(f, 202)));
            break;
    }
}

// ---- Backgrounds ----

enum class Prefix { OneByte, Long, Short };

struct ChainBlock {
    uint16_t lines = 0;
    Bytes data;          // the rows' bytes, from the data offset on
    uint32_t place = 0;  // the block's turn among the file's blocks
    // Written as they are when set (a contradictory block); else the consistent value.
    std::optional<uint16_t> next, dataOffset;
};

struct Background {
    uint16_t width = 0, height = 0;
    uint8_t compaction = 1;
    uint8_t type = 0x08;  // 0x01 colour, 0x08 block header
    Prefix prefix = Prefix::OneByte;
    uint8_t prefixByte = 26;  // the one prefix byte (anything but 3)
    bool hasPalette = false;
    Bytes palette = Bytes(48, 0);
    std::optional<uint16_t> paletteOffset;  // contradictory when set
    std::vector<ChainBlock> blocks;
    uint16_t mapWidth = 0, mapHeight = 0;
    uint32_t mapPlace = 0;
    std::optional<uint16_t> mapFirst;                // contradictory when set
    std::vector<std::pair<uint32_t, Bytes>> others;  // the file's other blocks, with places
    VmLayout base;                                   // header fields of the file

    bool colour() const { return (type & 1) != 0; }
    size_t rowBytes() const { return colour() ? (size_t(width) + 1) / 2 : (size_t(width) + 7) / 8; }
};

inline size_t sizeWordAt(Prefix p) {
    return p == Prefix::OneByte ? 5 : p == Prefix::Long ? 168 : 14;
}

// The background inside a VM file: its map block and the bitmap blocks of its chain.
inline std::optional<Background> parseBackground(const VmLayout& l) {
    Background bg;
    bg.base = l;
    bg.base.blocks.clear();
    const std::optional<size_t> mapIndex = blockOfHandle(l, l.map);
    if (!mapIndex || l.blocks[*mapIndex].size() < 12) return std::nullopt;
    const Bytes& map = l.blocks[*mapIndex];
    bg.mapWidth = get16(map, 0);
    bg.mapHeight = get16(map, 2);
    bg.mapPlace = uint32_t(*mapIndex);
    std::vector<bool> used(l.blocks.size());
    used[*mapIndex] = true;
    uint16_t handle = get16(map, 10);
    for (bool first = true;; first = false) {
        const std::optional<size_t> index = blockOfHandle(l, handle);
        if (!index || used[*index]) break;
        const Bytes& b = l.blocks[*index];
        size_t at = 4;
        if (first) {
            if (b.size() < 5) return std::nullopt;
            if (b[4] != 3) {
                bg.prefix = Prefix::OneByte;
                bg.prefixByte = b[4];
            } else if (b.size() > 163 && b[5] == 0 && b[163] == 25) {
                bg.prefix = Prefix::Long;
            } else if (b.size() > 9 && b[5] == 25 && b[9] == 25) {
                bg.prefix = Prefix::Short;
            } else {
                return std::nullopt;
            }
            at = sizeWordAt(bg.prefix);
        }
        const size_t header = at + 2;
        if (header + 20 > b.size()) {
            if (first) return std::nullopt;
            break;
        }
        used[*index] = true;
        if (first) {
            bg.width = get16(b, header);
            bg.height = get16(b, header + 2);
            bg.compaction = b[header + 4];
            bg.type = b[header + 5];
            const uint16_t palette = get16(b, header + 14);
            if (palette != 0 && header + palette + 48 <= b.size()) {
                bg.hasPalette = true;
                bg.palette = sliceOf(b, header + palette, 48);
            }
        }
        ChainBlock block;
        block.lines = get16(b, header + 8);
        block.data = sliceOf(b, header + get16(b, header + 12), b.size());
        block.place = uint32_t(*index);
        bg.blocks.push_back(std::move(block));
        handle = get16(b, 0);
        if (handle == 0 || handle == 0xFF) break;
    }
    for (size_t i = 0; i < l.blocks.size(); ++i)
        if (!used[i]) bg.others.emplace_back(uint32_t(i), l.blocks[i]);
    return bg;
}

// The bytes of chain block i, linked to `next`.
inline Bytes writeChainBlock(const Background& bg, size_t i, uint16_t next, uint16_t firstLine) {
    const ChainBlock& c = bg.blocks[i];
    const bool first = i == 0;
    const size_t at = first ? sizeWordAt(bg.prefix) : 4;
    const size_t header = at + 2;
    const bool palette = first && bg.hasPalette;
    Bytes out(header + 20 + (palette ? 48 : 0), 0);
    if (first) {
        switch (bg.prefix) {
            case Prefix::OneByte:
                out[4] = bg.prefixByte == 3 ? 26 : bg.prefixByte;
                break;
            case Prefix::Long:
                out[4] = 3;
                out[163] = 25;
                break;
            case Prefix::Short:
                out[4] = 3;
                out[5] = 25;
                out[9] = 25;
                break;
        }
    }
    put16(out, header, bg.width);
    put16(out, header + 2, bg.height);
    out[header + 4] = bg.compaction;
    out[header + 5] = bg.type;
    put16(out, header + 6, firstLine);
    put16(out, header + 8, c.lines);
    put16(out, header + 12, c.dataOffset.value_or(palette ? 68 : 20));
    put16(out, header + 14, first && bg.paletteOffset ? *bg.paletteOffset : palette ? 20 : 0);
    put16(out, header + 16, 72);
    put16(out, header + 18, 72);
    if (palette) std::copy(bg.palette.begin(), bg.palette.end(), out.begin() + long(header + 20));
    out.insert(out.end(), c.data.begin(), c.data.end());
    put16(out, 0, c.next.value_or(next));
    put16(out, 2, uint16_t(out.size()));
    put16(out, at, uint16_t(out.size() - at));
    return out;
}

// The VM file of a background: its blocks laid out in the order of their places.
inline VmLayout writeBackground(const Background& bg) {
    // Items: 0 the map, 1 + i chain block i, 1 + n + j other block j.
    const size_t n = bg.blocks.size();
    std::vector<size_t> order(1 + n + bg.others.size());
    std::iota(order.begin(), order.end(), size_t(0));
    auto place = [&](size_t item) {
        return item == 0   ? bg.mapPlace
               : item <= n ? bg.blocks[item - 1].place
                           : bg.others[item - 1 - n].first;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return place(a) < place(b); });
    std::vector<size_t> slot(order.size());
    for (size_t k = 0; k < order.size(); ++k) slot[order[k]] = k;
    VmLayout l = bg.base;
    l.blocks.assign(order.size(), Bytes{});
    l.map = testkit::vmBlockHandle(slot[0]);
    Bytes map(12, 0);
    put16(map, 0, bg.mapWidth);
    put16(map, 2, bg.mapHeight);
    put16(map, 10, bg.mapFirst ? *bg.mapFirst : n ? testkit::vmBlockHandle(slot[1]) : 0);
    l.blocks[slot[0]] = map;
    uint16_t firstLine = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t next = i + 1 < n ? testkit::vmBlockHandle(slot[i + 2]) : 0xFF;
        l.blocks[slot[i + 1]] = writeChainBlock(bg, i, next, firstLine);
        firstLine = uint16_t(firstLine + bg.blocks[i].lines);
    }
    for (size_t j = 0; j < bg.others.size(); ++j) l.blocks[slot[1 + n + j]] = bg.others[j].second;
    return l;
}

// Rows of pixels made from `seed`: flat, banded, the seed's own bytes or noise.
inline void makeRow(Bytes& row, size_t line, const Bytes& seed, int kind, Rng& r) {
    for (size_t x = 0; x < row.size(); ++x) {
        switch (kind) {
            case 0:
                row[x] = seed.empty() ? 0 : seed[0];
                break;
            case 1:
                row[x] = uint8_t(((x / 7) + line / 3) * 0x11);
                break;
            case 2:
                row[x] = seed.empty() ? uint8_t(x) : seed[(line * row.size() + x) % seed.size()];
                break;
            default:
                row[x] = r.byte();
                break;
        }
    }
}

// Fills the picture's blocks with fresh rows of its width, as many as `budget` bytes of row
// data hold (the height then follows), in blocks closed at one of a few fills.
inline void makeRows(Background& bg, const Bytes& seed, Rng& r, size_t budget) {
    const bool compacted = bg.compaction != 0;
    const int kind = int(r.below(4));
    const size_t fill = r.oneIn(3) ? r.range(16, 512) : 4096;
    Bytes row(bg.rowBytes());
    const size_t wanted = bg.height;
    bg.blocks.clear();
    ChainBlock block;
    size_t total = 0, rows = 0;
    for (; rows < wanted; ++rows) {
        makeRow(row, rows, seed, kind, r);
        const size_t before = block.data.size();
        if (compacted)
            packRow(row.data(), row.size(), block.data);
        else
            block.data.insert(block.data.end(), row.begin(), row.end());
        total += block.data.size() - before;
        if (total > budget && rows > 0) {
            block.data.resize(before);
            break;
        }
        ++block.lines;
        if (block.data.size() >= fill) {
            block.place = uint32_t(bg.blocks.size() + 1);
            bg.blocks.push_back(std::move(block));
            block = ChainBlock{};
        }
    }
    if (block.lines > 0 || bg.blocks.empty()) {
        block.place = uint32_t(bg.blocks.size() + 1);
        bg.blocks.push_back(std::move(block));
    }
    bg.height = uint16_t(rows == 0 ? 1 : rows);
    for (ChainBlock& b : bg.blocks) b.place += bg.mapPlace;
}

// A fresh, well-formed background whose pixels and palette come from `seed`.
inline Background makeBackground(const Bytes& seed, Rng& r, size_t budget) {
    Background bg;
    bg.base.fileType = 1;
    const bool colour = r.below(2);
    bg.type = uint8_t(0x08 | (colour ? 1 : 0));
    bg.compaction = r.oneIn(6) ? 0 : 1;
    bg.width = uint16_t(r.oneIn(4) ? r.range(1, 1200) : r.range(1, 96));
    bg.height = uint16_t(r.oneIn(4) ? r.range(1, 400) : r.range(1, 48));
    bg.hasPalette = colour && !r.oneIn(6);
    for (size_t i = 0; i < 48; ++i)
        bg.palette[i] = seed.empty() ? uint8_t(i * 5) : seed[i % seed.size()];
    if (r.oneIn(6)) bg.prefix = r.below(2) ? Prefix::Long : Prefix::Short;
    bg.mapWidth = bg.width;
    bg.mapPlace = r.oneIn(4) ? 1000 : 0;
    makeRows(bg, seed, r, budget);
    bg.mapHeight = bg.height;
    return bg;
}

// One change to a background's structure or bytes.
inline void mutateBackground(Background& bg, Rng& r, size_t maxSize, const Bytes& seed) {
    const size_t n = bg.blocks.size();
    ChainBlock* pick = n ? &bg.blocks[r.below(uint32_t(n))] : nullptr;
    switch (r.below(20)) {
        case 0:
            bg.width = r.oneIn(3) ? r.tweak16(bg.width) : uint16_t(r.range(1, 200));
            if (r.below(2)) makeRows(bg, seed, r, maxSize / 2);
            break;
        case 1:
            bg.height = r.oneIn(2) ? r.tweak16(bg.height) : uint16_t(bg.height + r.range(1, 3));
            break;
        case 2:
            bg.type ^= uint8_t(1u << r.below(8));
            if (r.below(2)) makeRows(bg, seed, r, maxSize / 2);
            break;
        case 3:
            bg.compaction = r.oneIn(3) ? r.byte() : uint8_t(bg.compaction == 0);
            if (r.below(2)) makeRows(bg, seed, r, maxSize / 2);
            break;
        case 4:
            bg.prefix = Prefix(r.below(3));
            if (r.oneIn(3)) bg.prefixByte = r.byte();
            break;
        case 5:
            if (r.below(2))
                mutateBytes(bg.palette, 48);
            else
                bg.hasPalette = !bg.hasPalette;
            bg.palette.resize(48);
            break;
        case 6:
        case 7:
        case 8:
            if (pick) mutateBytes(pick->data, std::max<size_t>(pick->data.size() + 64, 64));
            break;
        case 9:
            if (pick) pick->lines = r.oneIn(2) ? r.tweak16(pick->lines) : uint16_t(pick->lines ^ 1);
            break;
        case 10:  // split a block, where a row ends if one can be found
            if (pick && pick->lines > 1) {
                const std::vector<size_t> ends =
                    rowEnds(pick->data, bg.rowBytes(), bg.compaction != 0, pick->lines - 1);
                ChainBlock tail;
                const size_t k = ends.empty() ? 0 : r.below(uint32_t(ends.size()));
                const size_t cut =
                    ends.empty() ? r.below(uint32_t(pick->data.size() + 1)) : ends[k];
                const uint16_t lines = ends.empty() ? uint16_t(pick->lines / 2) : uint16_t(k + 1);
                tail.data.assign(pick->data.begin() + long(cut), pick->data.end());
                tail.lines = uint16_t(pick->lines - lines);
                tail.place = pick->place + (r.oneIn(4) ? 100000 : 0);
                pick->data.resize(cut);
                pick->lines = lines;
                bg.blocks.insert(bg.blocks.begin() + (pick - bg.blocks.data()) + 1,
                                 std::move(tail));
            }
            break;
        case 11:  // join a block with the next
            if (pick && pick != &bg.blocks.back()) {
                ChainBlock& next = pick[1];
                pick->data.insert(pick->data.end(), next.data.begin(), next.data.end());
                pick->lines = uint16_t(pick->lines + next.lines);
                bg.blocks.erase(bg.blocks.begin() + (pick - bg.blocks.data()) + 1);
            }
            break;
        case 12:  // drop or repeat a block
            if (pick && n > 1 && r.below(2))
                bg.blocks.erase(bg.blocks.begin() + (pick - bg.blocks.data()));
            else if (pick)
                bg.blocks.insert(bg.blocks.begin() + (pick - bg.blocks.data()), *pick);
            break;
        case 13:  // the file order of the blocks
            for (ChainBlock& b : bg.blocks) b.place = r.oneIn(2) ? r.below(64) : b.place;
            bg.mapPlace = r.below(64);
            break;
        case 14:  // a broken link: a loop, a handle of no block, the end too early
            if (pick) {
                static constexpr uint16_t ends[] = {0, 0xFF, 44, 32, 0xFFFF};
                pick->next = r.below(2) ? ends[r.below(5)] : r.tweak16(uint16_t(44 + 12 * n));
            }
            break;
        case 15:
            if (pick)
                pick->dataOffset = r.tweak16(pick == &bg.blocks[0] && bg.hasPalette ? 68 : 20);
            else
                bg.paletteOffset = r.tweak16(20);
            if (r.oneIn(2)) bg.paletteOffset = r.tweak16(20);
            break;
        case 16:
            bg.mapWidth = r.tweak16(bg.mapWidth);
            bg.mapHeight = r.tweak16(bg.mapHeight);
            if (r.oneIn(3)) bg.mapFirst = r.tweak16(44);
            break;
        case 17:  // another block beside the picture's
            if (bg.others.empty() || r.below(2))
                bg.others.emplace_back(r.below(64), sliceOf(seed, r.below(64), r.range(0, 64)));
            else
                bg.others.pop_back();
            break;
        case 18:
            makeRows(bg, seed, r, std::max<size_t>(64, r.below(uint32_t(maxSize))));
            break;
        default:
            bg = makeBackground(seed, r, maxSize / 2);
            break;
    }
}

// Generic changes to a VM file's blocks: a block's bytes, blocks added, dropped, repeated or
// swapped, the map handle and the header fields.
inline void mutateVmLayout(VmLayout& l, Rng& r, size_t maxSize, const Bytes& seed) {
    const size_t n = l.blocks.size();
    switch (r.below(8)) {
        case 0:
        case 1:
        case 2:
            if (n) {
                Bytes& b = l.blocks[r.below(uint32_t(n))];
                mutateBytes(b, std::min<size_t>(b.size() + 256, 0xFFFF));
            }
            break;
        case 3:
            l.blocks.insert(l.blocks.begin() + r.below(uint32_t(n + 1)),
                            sliceOf(seed, r.below(uint32_t(seed.size() + 1)), r.range(0, 300)));
            break;
        case 4:
            if (n) l.blocks.erase(l.blocks.begin() + r.below(uint32_t(n)));
            break;
        case 5:
            if (n > 1) std::swap(l.blocks[r.below(uint32_t(n))], l.blocks[r.below(uint32_t(n))]);
            break;
        case 6:
            l.map =
                r.below(2) ? testkit::vmBlockHandle(r.below(uint32_t(n + 1))) : r.tweak16(l.map);
            break;
        default:
            if (r.below(2))
                l.fileType = r.oneIn(4) ? r.tweak16(l.fileType) : 1;
            else
                l.longName = std::string(r.range(0, 40), char(r.range(32, 126)));
            break;
    }
    (void)maxSize;
}

// A VM file made of the input's bytes, cut into a few blocks.
inline VmLayout vmFromBytes(const Bytes& seed, Rng& r) {
    VmLayout l;
    const size_t pieces = r.range(1, 4);
    for (size_t i = 0, at = 0; i < pieces; ++i) {
        const size_t len = i + 1 == pieces ? seed.size() - std::min(at, seed.size())
                                           : r.below(uint32_t(seed.size() / pieces + 1));
        l.blocks.push_back(sliceOf(seed, at, len));
        at += len;
    }
    l.map = testkit::vmBlockHandle(r.below(uint32_t(pieces)));
    return l;
}

// The mutator of the VM file and background targets: a background is changed as one, any
// other VM file block by block, and an input that is neither becomes one of them made of
// its bytes. One time in `damageOneIn` a field of the result is damaged. Returns the new size.
inline size_t mutateVmFile(uint8_t* data, size_t size, size_t maxSize, unsigned seed,
                           uint32_t backgroundShare, uint32_t damageOneIn) {
    Rng r(seed);
    const Bytes in(data, data + size);
    std::optional<VmLayout> vm = parseVm(in);
    std::optional<Background> bg;
    if (vm) bg = parseBackground(*vm);
    for (int attempt = 0; attempt < 4; ++attempt) {
        VmLayout out;
        const size_t budget = attempt == 0 ? maxSize / 2 : maxSize / (4u << attempt);
        if (bg && r.below(100) < backgroundShare + 10) {
            Background changed = *bg;
            for (uint32_t k = r.range(1, 3); k > 0; --k) mutateBackground(changed, r, budget, in);
            out = writeBackground(changed);
        } else if (vm && !r.oneIn(8)) {
            out = *vm;
            for (uint32_t k = r.range(1, 2); k > 0; --k) mutateVmLayout(out, r, budget, in);
        } else if (r.below(100) < backgroundShare) {
            out = writeBackground(makeBackground(in, r, budget));
        } else {
            out = vmFromBytes(sliceOf(in, 0, budget), r);
        }
        Bytes file = out.build();
        if (r.oneIn(damageOneIn)) damageVm(file, out, r);
        if (!file.empty() && file.size() <= maxSize) {
            std::copy(file.begin(), file.end(), data);
            return file.size();
        }
        bg.reset();  // too large: a smaller fresh file next
        vm.reset();
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

}  // namespace fuzzmut
