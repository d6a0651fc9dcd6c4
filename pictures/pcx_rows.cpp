#include "pictures/pcx_rows.h"

#include <algorithm>
#include <cstring>

#include "pictures/pcx_kernels.h"
#include "pictures/vector_level.h"

namespace pictures {

namespace {

// spreadTable[b]: the two pixels of bitmap byte b (left one high) as a 2-bit value per
// plane, plane k in bits 8k and 8k + 1, the left pixel in the higher bit.
struct SpreadTable {
    std::array<uint32_t, 256> v{};
    SpreadTable() {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned left = b >> 4, right = b & 15;
            uint32_t w = 0;
            for (unsigned k = 0; k < 4; ++k)
                w |= uint32_t((((left >> k) & 1) << 1) | ((right >> k) & 1)) << (8 * k);
            v[b] = w;
        }
    }
};

// gatherTable[p]: the eight pixels of plane byte p as bit 0 of eight nibbles laid out as
// four bitmap bytes (in little-endian order), the left pixel of each byte in its high half.
struct GatherTable {
    std::array<uint32_t, 256> v{};
    GatherTable() {
        for (unsigned p = 0; p < 256; ++p) {
            uint32_t w = 0;
            for (unsigned i = 0; i < 8; ++i)
                if (p & (0x80u >> i)) w |= 1u << (8 * (i / 2) + (i % 2 == 0 ? 4 : 0));
            v[p] = w;
        }
    }
};

// dst[i] = src[i] ^ x for n bytes, 32 and then eight at a time.
void xorBytes(uint8_t* dst, const uint8_t* src, size_t n, uint8_t x) {
    if (x == 0) {
        if (n > 0) std::memcpy(dst, src, n);
        return;
    }
    const uint64_t pattern = uint64_t(x) * 0x0101010101010101u;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        uint64_t w[4];
        std::memcpy(w, src + i, 32);
        for (uint64_t& v : w) v ^= pattern;
        std::memcpy(dst + i, w, 32);
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, src + i, 8);
        w ^= pattern;
        std::memcpy(dst + i, &w, 8);
    }
    for (; i < n; ++i) dst[i] = uint8_t(src[i] ^ x);
}

const SpreadTable spreadTable;
const GatherTable gatherTable;

// Spreads the whole groups of four bitmap bytes from plane byte j up to `end`, in the
// widest forms the processor runs and then by the table.
void spreadRange(const uint8_t* row, uint8_t* p, size_t bpl, size_t j, size_t end) {
#if PICTURES_X86_KERNELS
    // Each form takes what its blocks cover; the table loop below does the rest.
    const VectorLevel level = vectorLevel();
    if (level >= VectorLevel::Avx512) j = kernels::spreadAvx512(row, p, bpl, j, end);
    if (level >= VectorLevel::Avx2) j = kernels::spreadAvx2(row, p, bpl, j, end);
    if (level >= VectorLevel::Sse2) j = kernels::spreadSse2(row, p, bpl, j, end);
#endif
    for (const uint8_t* r = row + 4 * j; j < end; ++j, r += 4) {
        const uint32_t w = spreadTable.v[r[0]] << 6 | spreadTable.v[r[1]] << 4 |
                           spreadTable.v[r[2]] << 2 | spreadTable.v[r[3]];
        p[j] = uint8_t(w);
        p[bpl + j] = uint8_t(w >> 8);
        p[2 * bpl + j] = uint8_t(w >> 16);
        p[3 * bpl + j] = uint8_t(w >> 24);
    }
}

// Spreads plane byte j from the bitmap bytes that exist (a short group at the row's end),
// bitmap byte i being byteAt(i). byteAt is taken by reference: a cursor it keeps from call
// to call stays where the last call left it.
template <class ByteAt>
void spreadOne(ByteAt&& byteAt, size_t rowSize, uint8_t* p, size_t bpl, size_t j) {
    uint32_t w = 0;
    for (size_t i = 0; i < 4 && 4 * j + i < rowSize; ++i)
        w |= spreadTable.v[byteAt(4 * j + i)] << (6 - 2 * i);
    for (size_t k = 0; k < 4; ++k) p[k * bpl + j] = uint8_t(w >> (8 * k));
}

// Gathers the plane bytes j up to `end` of four plane lines into the bitmap bytes at `row`
// (four a plane byte), in the widest forms the processor runs and then by the table.
void gatherRange(const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, const uint8_t* s3,
                 uint8_t* row, size_t j, size_t end) {
#if PICTURES_X86_KERNELS
    const VectorLevel level = vectorLevel();
    if (level >= VectorLevel::Avx512)
        j = kernels::gatherAvx512(s0, s1, s2, s3, row, j, end);
    else if (level >= VectorLevel::Avx2)
        j = kernels::gatherAvx2(s0, s1, s2, s3, row, j, end);
    if (level >= VectorLevel::Sse2) j = kernels::gatherSse2(s0, s1, s2, s3, row, j, end);
#endif
    for (uint8_t* out = row + 4 * j; j < end; ++j, out += 4) {
        const uint32_t w = gatherTable.v[s0[j]] | gatherTable.v[s1[j]] << 1 |
                           gatherTable.v[s2[j]] << 2 | gatherTable.v[s3[j]] << 3;
        out[0] = uint8_t(w);
        out[1] = uint8_t(w >> 8);
        out[2] = uint8_t(w >> 16);
        out[3] = uint8_t(w >> 24);
    }
}

// A plane byte whose pixels alternate in pairs (or do not change) makes bitmap bytes that
// are all the same.
bool pairsRepeat(uint8_t p) {
    return p == 0x00 || p == 0xFF || p == 0xAA || p == 0x55;
}

}  // namespace

void bitmapRowToPcx(std::span<const uint8_t> row, bool colour, uint16_t bytesPerLine,
                    uint8_t monoXor, std::vector<uint8_t>& planes, PcxRunWriter& writer) {
    if (!colour) {
        if (row.size() == bytesPerLine) {
            writer.putLine(row.data(), row.size(), monoXor);
            return;
        }
        size_t n = std::min<size_t>(row.size(), bytesPerLine);
        for (size_t i = 0; i < n; ++i) writer.put(row[i] ^ monoXor);
        for (size_t i = n; i < bytesPerLine; ++i) writer.put(monoXor);
        return;
    }
    const size_t bpl = bytesPerLine;
    planes.resize(4 * bpl);
    uint8_t* const p = planes.data();
    // Four bitmap bytes (eight pixels) make one byte of each plane line.
    const size_t full = std::min(row.size() / 4, bpl);
    spreadRange(row.data(), p, bpl, 0, full);
    for (size_t j = full; j < bpl; ++j)
        spreadOne([&](size_t i) { return row[i]; }, row.size(), p, bpl, j);
    for (size_t k = 0; k < 4; ++k) writer.putLine(planes.data() + k * bpl, bpl);
}

namespace {

void rowWithRepeatsToPcx(std::span<const uint8_t> row, bool colour, uint16_t bytesPerLine,
                         uint8_t monoXor, std::span<const LineRepeat> repeats,
                         std::vector<uint8_t>& planes, std::vector<LineRepeat>& planeRepeats,
                         PcxRunWriter& writer) {
    // Bitmap byte i, from a repeat where one covers it.
    auto byteAt = [&, r = size_t(0)](size_t i) mutable {
        while (r > 0 && repeats[r].start > i) --r;
        while (r + 1 < repeats.size() && repeats[r].start + repeats[r].length <= i) ++r;
        const LineRepeat& e = repeats[r];
        return i >= e.start && i - e.start < e.length ? e.value : row[i];
    };
    const size_t bpl = bytesPerLine;
    if (!colour) {
        if (row.size() == bpl) {
            writer.putLine(row.data(), row.size(), monoXor, repeats);
            return;
        }
        // A row that is not one plane line long, with its repeats filled in.
        planes.resize(row.size());
        for (size_t i = 0; i < row.size(); ++i) planes[i] = byteAt(i);
        bitmapRowToPcx(planes, false, bytesPerLine, monoXor, planes, writer);
        return;
    }
    planes.resize(4 * bpl);
    uint8_t* const p = planes.data();
    const size_t full = std::min(row.size() / 4, bpl);
    // The plane bytes whose four bitmap bytes a repeat covers.
    planeRepeats.clear();
    for (const LineRepeat& e : repeats) {
        const size_t first = (e.start + 3) / 4, end = std::min((e.start + e.length) / 4, full);
        if (end > first) planeRepeats.push_back(LineRepeat{first, end - first, e.value});
    }
    // Every other plane byte is spread: straight from the row where its four bitmap bytes
    // are there, through byteAt where a repeat holds some of them or the row ends first.
    size_t next = 0;  // the first repeat that may still hold a bitmap byte of plane byte q on
    auto spreadGap = [&](size_t q, size_t end) {
        while (q < end) {
            while (next < repeats.size() && repeats[next].start + repeats[next].length <= 4 * q)
                ++next;
            const size_t touched =
                next < repeats.size() ? std::min(end, repeats[next].start / 4) : end;
            if (touched > q) {
                const size_t straight = std::min(touched, full);
                spreadRange(row.data(), p, bpl, q, std::max(q, straight));
                for (q = std::max(q, straight); q < touched; ++q)
                    spreadOne(byteAt, row.size(), p, bpl, q);
                continue;
            }
            // Plane bytes that hold bytes of the repeat, up to its end or the gap's.
            const LineRepeat& e = repeats[next];
            const size_t last = std::min(end, (e.start + e.length + 3) / 4);
            for (; q < last; ++q) spreadOne(byteAt, row.size(), p, bpl, q);
        }
    };
    size_t q = 0;
    for (const LineRepeat& e : planeRepeats) {
        spreadGap(q, e.start);
        q = e.start + e.length;
    }
    spreadGap(q, bpl);
    // The bitmap bytes are kept behind the plane lines' repeats, which take the plane
    // bytes: the left pixel of a bitmap byte goes to the odd bits (0xAA), the right one to
    // the even bits (0x55).
    const size_t count = planeRepeats.size();
    planeRepeats.resize(2 * count);
    std::copy_n(planeRepeats.begin(), count, planeRepeats.begin() + long(count));
    for (size_t k = 0; k < 4; ++k) {
        for (size_t i = 0; i < count; ++i) {
            const uint8_t v = planeRepeats[count + i].value;
            planeRepeats[i].value =
                uint8_t(((v >> (4 + k)) & 1 ? 0xAA : 0) | ((v >> k) & 1 ? 0x55 : 0));
        }
        writer.putLine(p + k * bpl, bpl, 0,
                       std::span<const LineRepeat>(planeRepeats.data(), count));
    }
}

}  // namespace

void bitmapRowToPcx(std::span<const uint8_t> row, bool colour, uint16_t bytesPerLine,
                    uint8_t monoXor, std::span<const LineRepeat> repeats,
                    std::vector<uint8_t>& planes, std::vector<LineRepeat>& planeRepeats,
                    PcxRunWriter& writer) {
    if (repeats.empty()) {
        bitmapRowToPcx(row, colour, bytesPerLine, monoXor, planes, writer);
        return;
    }
    // A monochrome row of another length than a line leaves a run pending: it is coded
    // as it comes.
    if (!colour && row.size() != bytesPerLine) {
        rowWithRepeatsToPcx(row, colour, bytesPerLine, monoXor, repeats, planes, planeRepeats,
                            writer);
        return;
    }
    const unsigned form = unsigned(colour) << 8 | monoXor;
    const size_t codeStart = writer.startRow();
    if (writer.putRememberedRow(row, repeats, form)) return;
    rowWithRepeatsToPcx(row, colour, bytesPerLine, monoXor, repeats, planes, planeRepeats, writer);
    writer.rememberRow(row, repeats, form, codeStart);
}

bool pcxRowToBitmap(PcxRunReader& reader, const PcxLayout& layout, uint8_t monoXor,
                    const ColourRemap* remap, std::vector<uint8_t>& scan, std::span<uint8_t> row) {
    scan.resize(layout.scanLineBytes());
    if (!reader.read(scan.data(), scan.size())) return false;
    return scanLineToBitmap(scan.data(), layout, monoXor, remap, row);
}

bool scanLineToBitmap(const uint8_t* scan, const PcxLayout& layout, uint8_t monoXor,
                      const ColourRemap* remap, std::span<uint8_t> row) {
    size_t bpl = layout.bytesPerLine;
    switch (layout.kind) {
        case PcxKind::Mono:
            xorBytes(row.data(), scan, std::min(row.size(), bpl), monoXor);
            return true;
        case PcxKind::BitPlanes: {
            size_t j = 0;
            if (layout.planes == 4) {
                // The common case, eight pixels at a time without inner loops.
                const uint8_t *s0 = scan, *s1 = s0 + bpl, *s2 = s1 + bpl, *s3 = s2 + bpl;
                j = row.size() / 4;
                gatherRange(s0, s1, s2, s3, row.data(), 0, j);
            }
            for (; 4 * j < row.size(); ++j) {
                uint32_t w = 0;
                for (size_t k = 0; k < layout.planes; ++k)
                    w |= gatherTable.v[scan[k * bpl + j]] << k;
                for (size_t i = 0; i < 4 && 4 * j + i < row.size(); ++i)
                    row[4 * j + i] = uint8_t(w >> (8 * i));
            }
            break;
        }
        case PcxKind::TrueColour:
            return false;  // only ever reduced, never taken as bitmap rows
        case PcxKind::EightBit: {
            for (size_t p = 0; p < layout.width; p += 2) {
                int hi = remap ? remap->entry[scan[p]] : scan[p] & 15;
                int lo = p + 1 < layout.width
                             ? (remap ? remap->entry[scan[p + 1]] : scan[p + 1] & 15)
                             : 0;
                row[p / 2] = uint8_t(((hi & 15) << 4) | (lo & 15));
            }
            break;
        }
    }
    // The pixel beyond an odd width is padding and stored as 0.
    if ((layout.width & 1) && !row.empty()) row[row.size() - 1] &= 0xF0;
    return true;
}

namespace {

// The runs a scan line was read with (see readWithRuns) cut at the ends of its plane lines
// of bpl bytes: the piece of each that lies in the first `keep` bytes of its plane line and
// holds minLength bytes or more stays a run (its start counted from the line's start, its
// first three and last two bytes stored), in `runs` one plane line after the other, those
// of line k from at[k] to at[k + 1]. Every other byte they cover is filled in.
void cutRunsAtLines(uint8_t* scan, size_t bpl, size_t lines, size_t keep, size_t minLength,
                    std::vector<LineRepeat>& runs, size_t* at) {
    const size_t count = runs.size();
    size_t line = 0;
    at[0] = count;
    for (size_t i = 0; i < count; ++i) {
        const LineRepeat r = runs[i];
        for (size_t s = r.start, e = r.start + r.length; s < e;) {
            const size_t first = s / bpl * bpl, pieceEnd = std::min(e, first + bpl);
            for (; line < s / bpl; ++line) at[line + 1] = runs.size();
            const size_t kept = std::min(pieceEnd, std::max(s, first + keep));
            if (kept - s >= minLength) {
                std::memset(scan + s, r.value, 3);
                std::memset(scan + kept - 2, r.value, 2);
                runs.push_back(LineRepeat{s - first, kept - s, r.value});
                std::memset(scan + kept, r.value, pieceEnd - kept);
            } else {
                std::memset(scan + s, r.value, pieceEnd - s);
            }
            s = pieceEnd;
        }
    }
    for (; line < lines; ++line) at[line + 1] = runs.size();
    runs.erase(runs.begin(), runs.begin() + long(count));
    for (size_t k = 0; k <= lines; ++k) at[k] -= count;
}

// Widens each run of the `size` bytes at `bytes` (of which only its first three and last
// two bytes need be stored) over the bytes beside it that hold its value, and joins it to
// the next one of the same byte when only such bytes lie between, so that it is a whole
// run; its first three and last two bytes are then stored. Written back in place.
void makeRunsWhole(uint8_t* bytes, size_t size, std::vector<LineRepeat>& runs) {
    size_t kept = 0;
    size_t before = 0;  // the end of the last run kept
    for (size_t r = 0; r < runs.size();) {
        const uint8_t v = runs[r].value;
        size_t start = 0, end = 0;
        wholeRun(bytes, before, size, runs, r, start, end);
        for (size_t i : {start, start + 1, start + 2, end - 2, end - 1}) bytes[i] = v;
        runs[kept++] = LineRepeat{start, end - start, v};
        before = end;
    }
    runs.resize(kept);
}

// A row of four plane lines: where the long runs of all four lines overlap and each holds
// bytes whose pixels alternate in pairs, the bitmap bytes are one repeated byte and are
// not gathered. Each such repeat is widened over the equal bitmap bytes beside it and
// joined to the next one of the same byte when only such bytes lie between, so that it is
// a whole run of the row; its first three and last two bytes are stored.
bool fourPlaneRowToBitmap(PcxRunReader& reader, const PcxLayout& layout, std::vector<uint8_t>& scan,
                          std::span<uint8_t> row, std::vector<LineRepeat>& repeats) {
    const size_t bpl = layout.bytesPerLine;
    scan.resize(layout.scanLineBytes());
    // The plane runs the repeats can come from: at least 16 plane bytes (64 bitmap bytes).
    constexpr size_t PlaneRunMin = 16;
    if (!reader.readWithRuns(scan.data(), scan.size(), PlaneRunMin, repeats)) return false;
    uint8_t* const lines = scan.data();
    const uint8_t* const s[4] = {lines, lines + bpl, lines + 2 * bpl, lines + 3 * bpl};
    // Whole groups of four bitmap bytes; with an odd width the last bitmap byte holds the
    // padding pixel and stays out.
    const size_t full = std::min(row.size() / 4, bpl);
    const size_t runEnd =
        (layout.width & 1) && full > 0 && 4 * full == row.size() ? full - 1 : full;
    // The plane runs of each line, one line after the other in `repeats`, then where all
    // four overlap.
    size_t at[5] = {0, 0, 0, 0, 0};
    cutRunsAtLines(lines, bpl, 4, runEnd, PlaneRunMin, repeats, at);
    const size_t planeRuns = repeats.size();
    size_t cursor[4] = {at[0], at[1], at[2], at[3]};
    for (;;) {
        size_t start = 0, end = SIZE_MAX;
        bool done = false;
        for (size_t k = 0; k < 4 && !done; ++k) {
            if (cursor[k] == at[k + 1]) {
                done = true;
                break;
            }
            start = std::max(start, repeats[cursor[k]].start);
            end = std::min(end, repeats[cursor[k]].start + repeats[cursor[k]].length);
        }
        if (done) break;
        if (end > start && end - start >= 16) {
            bool pairs = true;
            uint32_t w = 0;
            for (size_t k = 0; k < 4; ++k) {
                const uint8_t p = repeats[cursor[k]].value;
                pairs = pairs && pairsRepeat(p);
                w |= gatherTable.v[p] << k;
            }
            if (pairs) repeats.push_back(LineRepeat{4 * start, 4 * (end - start), uint8_t(w)});
        }
        // The runs that end first are done with.
        for (size_t k = 0; k < 4; ++k)
            if (repeats[cursor[k]].start + repeats[cursor[k]].length == end) ++cursor[k];
    }
    // The plane bytes of the runs that the repeats leave out are gathered: they are
    // filled in.
    for (size_t k = 0; k < 4; ++k) {
        size_t next = planeRuns;  // the first repeat that does not end before the plane run
        for (size_t i = at[k]; i < at[k + 1]; ++i) {
            const LineRepeat& p = repeats[i];
            size_t from = p.start;
            const size_t end = p.start + p.length;
            for (; next < repeats.size() && from < end; ++next) {
                const size_t skipFrom = repeats[next].start / 4;
                const size_t skipEnd = (repeats[next].start + repeats[next].length) / 4;
                if (skipEnd <= from) continue;
                if (skipFrom >= end) break;
                if (skipFrom > from) std::memset(lines + k * bpl + from, p.value, skipFrom - from);
                from = std::max(from, skipEnd);
                if (skipEnd > end) break;
            }
            if (from < end) std::memset(lines + k * bpl + from, p.value, end - from);
        }
    }
    repeats.erase(repeats.begin(), repeats.begin() + long(planeRuns));

    // Gathered around the repeats, whose plane bytes are skipped.
    uint8_t* const out = row.data();
    size_t j = 0;
    for (const LineRepeat& r : repeats) {
        gatherRange(s[0], s[1], s[2], s[3], out, j, r.start / 4);
        j = (r.start + r.length) / 4;
    }
    gatherRange(s[0], s[1], s[2], s[3], out, j, full);
    for (j = full; 4 * j < row.size(); ++j) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4; ++k) w |= gatherTable.v[scan[k * bpl + j]] << k;
        for (size_t i = 0; i < 4 && 4 * j + i < row.size(); ++i)
            out[4 * j + i] = uint8_t(w >> (8 * i));
    }
    // The pixel beyond an odd width is padding and stored as 0.
    if ((layout.width & 1) && !row.empty()) row[row.size() - 1] &= 0xF0;

    makeRunsWhole(out, row.size(), repeats);
    return true;
}

bool monoRowToBitmap(PcxRunReader& reader, const PcxLayout& layout, uint8_t monoXor,
                     std::vector<uint8_t>& scan, std::span<uint8_t> row,
                     std::vector<LineRepeat>& repeats) {
    scan.resize(layout.scanLineBytes());
    constexpr size_t RunMin = 64;
    if (!reader.readWithRuns(scan.data(), scan.size(), RunMin, repeats)) return false;
    const size_t n = std::min(row.size(), size_t(layout.bytesPerLine));
    size_t at[2];
    cutRunsAtLines(scan.data(), scan.size(), 1, n, RunMin, repeats, at);
    makeRunsWhole(scan.data(), n, repeats);
    size_t s = 0;  // the first byte not yet stored
    for (LineRepeat& r : repeats) {
        xorBytes(row.data() + s, scan.data() + s, r.start + 3 - s, monoXor);
        s = r.start + r.length - 2;
        r.value = uint8_t(r.value ^ monoXor);
    }
    xorBytes(row.data() + s, scan.data() + s, n - s, monoXor);
    return true;
}

// Calls f(start, end) for each stretch of the first `written` bytes of a row that lies
// outside its repeats' insides: all but the first three and last two bytes of each.
template <class F>
void forStoredBytes(std::span<const LineRepeat> repeats, size_t written, F&& f) {
    size_t s = 0;
    for (const LineRepeat& r : repeats) {
        f(s, r.start + 3);
        s = r.start + r.length - 2;
    }
    f(s, written);
}

// Remembers the code of a row read from `code` when its repeats cover nearly all of it
// (rows with many bytes outside them rarely come again), and what the row gave when
// `again`: the row before it had the same code.
void rememberRow(PcxRunReader::RowMemory& memory, uint64_t form, std::span<const uint8_t> row,
                 size_t written, std::span<const LineRepeat> repeats, std::span<const uint8_t> code,
                 bool again) {
    if (code.empty()) return;  // the code was not all in the buffer: the last row stays
    size_t covered = 0;
    for (const LineRepeat& r : repeats) covered += r.length;
    memory.kept = false;
    if (written - covered > row.size() / 16) {
        memory.code.clear();
        return;
    }
    memory.form = form;
    memory.rowSize = row.size();
    if (!again || code.size() != memory.code.size()) {
        memory.code.assign(code.begin(), code.end());
        return;
    }
    // The code is the one remembered already.
    memory.kept = true;
    memory.written = written;
    memory.repeats.assign(repeats.begin(), repeats.end());
    memory.stored.resize(written - covered + 5 * repeats.size());
    uint8_t* to = memory.stored.data();
    forStoredBytes(repeats, written, [&](size_t from, size_t end) {
        if (end > from) std::memcpy(to, row.data() + from, end - from);
        to += end - from;
    });
}

}  // namespace

// A row whose code is that of the row remembered last gives what that one gave; any other
// is read and may be remembered in its place.
bool pcxRowToBitmap(PcxRunReader& reader, const PcxLayout& layout, uint8_t monoXor,
                    const ColourRemap* remap, std::vector<uint8_t>& scan, std::span<uint8_t> row,
                    std::vector<LineRepeat>& repeats) {
    repeats.clear();
    const bool fourPlanes = layout.kind == PcxKind::BitPlanes && layout.planes == 4;
    if (!fourPlanes && layout.kind != PcxKind::Mono)
        return pcxRowToBitmap(reader, layout, monoXor, remap, scan, row);
    const uint64_t form = uint64_t(layout.bytesPerLine) | uint64_t(layout.width) << 16 |
                          uint64_t(fourPlanes) << 32 | uint64_t(monoXor) << 40;
    PcxRunReader::RowMemory& memory = reader.rowMemory();
    bool again = false;
    if (memory.form == form && memory.rowSize == row.size()) {
        if (memory.kept && reader.skipCode(memory.code)) {
            const uint8_t* from = memory.stored.data();
            forStoredBytes(memory.repeats, memory.written, [&](size_t s, size_t e) {
                if (e > s) std::memcpy(row.data() + s, from, e - s);
                from += e - s;
            });
            repeats.assign(memory.repeats.begin(), memory.repeats.end());
            return true;
        }
        again = !memory.kept && reader.codeFollows(memory.code);
    }
    const PcxRunReader::Mark mark = reader.mark();
    if (fourPlanes ? !fourPlaneRowToBitmap(reader, layout, scan, row, repeats)
                   : !monoRowToBitmap(reader, layout, monoXor, scan, row, repeats))
        return false;
    const size_t written =
        fourPlanes ? row.size() : std::min(row.size(), size_t(layout.bytesPerLine));
    rememberRow(memory, form, row, written, repeats, reader.takenSince(mark), again);
    return true;
}

bool pcxRowToRgba(PcxRunReader& reader, const PcxLayout& layout, std::span<const uint8_t> vga,
                  std::vector<uint8_t>& scan, std::span<uint8_t> rgba) {
    const size_t bpl = layout.bytesPerLine;
    scan.resize(layout.scanLineBytes());
    if (!reader.read(scan.data(), scan.size())) return false;
    const size_t width = std::min(size_t(layout.width), rgba.size() / 4);
    for (size_t x = 0; x < width; ++x) {
        uint8_t* out = rgba.data() + 4 * x;
        const uint8_t* colour = nullptr;
        out[0] = out[1] = out[2] = 0;
        switch (layout.kind) {
            case PcxKind::Mono: {
                const uint8_t v = (scan[x / 8] & (0x80 >> (x % 8))) ? 0xFF : 0x00;
                out[0] = out[1] = out[2] = v;
                break;
            }
            case PcxKind::BitPlanes: {
                size_t index = 0;
                for (size_t k = 0; k < layout.planes; ++k)
                    if (scan[k * bpl + x / 8] & (0x80 >> (x % 8))) index |= size_t(1) << k;
                colour = layout.colourMap.data() + 3 * index;
                break;
            }
            case PcxKind::EightBit:
                if (vga.size() >= 768) colour = vga.data() + 3 * size_t(scan[x]);
                break;
            case PcxKind::TrueColour:
                out[0] = scan[x];
                out[1] = scan[bpl + x];
                out[2] = scan[2 * bpl + x];
                break;
        }
        if (colour) std::copy_n(colour, 3, out);
        out[3] = 0xFF;
    }
    return true;
}

ColourScan collectPcxColours(PcxRunReader& reader, const PcxLayout& layout,
                             std::vector<uint8_t>& scan, ColourRemap& remap) {
    scan.resize(layout.scanLineBytes());
    if (!reader.read(scan.data(), scan.size())) return ColourScan::DataEnds;
    for (size_t p = 0; p < layout.width; ++p)
        if (!remap.add(scan[p])) return ColourScan::TooManyColours;
    return ColourScan::Ok;
}

}  // namespace pictures
