// The background block writer, read back with the block readers beside it.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "geosfmt/bitmap.h"
#include "geosfmt/pack_bits.h"
#include "geosfmt/vm_file.h"
#include "testkit/fault_guard.h"
#include "testkit/temp_dir.h"

using namespace geosfmt;

namespace {

using Bytes = std::vector<uint8_t>;

// Rows with both runs and literal stretches, each row different; fails at row `failAt`.
class TestRows final : public BitmapRowSource {
  public:
    explicit TestRows(long failAt = -1) : failAt_(failAt) {}
    static Bytes row(size_t y, size_t n) {
        Bytes r(n);
        for (size_t x = 0; x < n; ++x)
            r[x] = (x / 9 + y) % 3 == 0 ? uint8_t(y) : uint8_t(x * 31 + y * 7);
        return r;
    }
    bool nextRow(std::span<uint8_t> out) override {
        if (long(given_) == failAt_) return false;
        Bytes r = row(given_++, out.size());
        std::copy(r.begin(), r.end(), out.begin());
        return true;
    }
    size_t given() const { return given_; }

  private:
    long failAt_;
    size_t given_ = 0;
};

std::array<uint8_t, BitmapPaletteSize> testPalette() {
    std::array<uint8_t, BitmapPaletteSize> p{};
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(200 - i);
    return p;
}

struct Shape {
    const char* name;
    uint16_t width, height;
    bool colour;
};

}  // namespace

// Every block is located by the readers, the rows follow on from block to block, each block
// but the last is closed once it reaches the fill, and the last carries the end marker.
TEST(BackgroundWriter, WritesAChainTheReadersFollow) {
    const Shape shapes[] = {
        {"colour, many blocks", 300, 400, true},
        {"mono, many blocks", 640, 480, false},
        {"one row", 17, 1, true},
        {"one pixel", 1, 1, false},
        {"wide colour rows", 9000, 3, true},
    };
    testkit::TempDir dir;
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        std::optional<VmFile> vm = VmFile::create(dir.file("BG.000"));
        ASSERT_TRUE(vm);
        TestRows rows;
        ASSERT_TRUE(writeBackgroundBitmap(*vm, s.width, s.height, s.colour, testPalette(), rows));
        EXPECT_EQ(rows.given(), s.height);
        ASSERT_TRUE(vm->close());

        vm = VmFile::open(dir.file("BG.000"));
        ASSERT_TRUE(vm);
        Bytes mapBytes;
        ASSERT_EQ(vm->readBlock(vm->mapHandle(), mapBytes), VmStatus::Ok);
        std::optional<BackgroundMap> map = BackgroundMap::parse(mapBytes);
        ASSERT_TRUE(map);
        EXPECT_EQ(map->width, s.width);
        EXPECT_EQ(map->height, s.height);

        const size_t rowBytes = bitmapRowBytes(s.width, s.colour);
        Bytes row(rowBytes);
        PackBitsReader unpack(true);
        VmHandle handle = map->firstBlock;
        size_t y = 0;
        for (bool first = true;; first = false) {
            Bytes block;
            ASSERT_EQ(vm->readBlock(handle, block), VmStatus::Ok);
            std::optional<BitmapBlock> b = parseBitmapBlock(block, first);
            ASSERT_TRUE(b);
            EXPECT_EQ(b->prefix, first ? BitmapPrefix::OneByte : BitmapPrefix::None);
            if (first) {
                EXPECT_EQ(block[4], BitmapElementCode);
            }
            EXPECT_EQ(b->blockSize, block.size());
            EXPECT_EQ(b->header.bitmap.width, s.width);
            EXPECT_EQ(b->header.bitmap.height, s.height);
            EXPECT_TRUE(b->header.bitmap.compacted());
            EXPECT_EQ(b->header.bitmap.colour(), s.colour);
            EXPECT_EQ(b->header.firstLine, y);
            std::optional<std::span<const uint8_t>> palette = bitmapPalette(block, *b);
            EXPECT_EQ(palette.has_value(), first && s.colour);
            if (palette) {
                EXPECT_TRUE(std::equal(palette->begin(), palette->end(), testPalette().begin()));
            }
            unpack.setSource(block, b->dataStart());
            for (size_t i = 0; i < b->header.numLines; ++i, ++y) {
                ASSERT_TRUE(unpack.readRow(row));
                ASSERT_EQ(row, TestRows::row(y, rowBytes)) << y;
            }
            EXPECT_EQ(b->sizeWord, unpack.position() - b->headerOffset);
            if (b->last()) {
                EXPECT_EQ(b->next, BitmapChainEnd);
                ASSERT_EQ(block.size(), unpack.position() + 1);
                EXPECT_EQ(block.back(), 0);  // the end marker
                break;
            }
            EXPECT_GE(block.size(), BackgroundBlockFill);
            // Closed at the first row that reached the fill.
            EXPECT_LT(block.size() - packBitsBound(rowBytes), BackgroundBlockFill);
            handle = b->next;
        }
        EXPECT_EQ(y, s.height);
        EXPECT_TRUE(vm->close());
    }
}

TEST(BackgroundWriter, BlockCapacityCoversTheWidestRows) {
    EXPECT_EQ(backgroundBlockCapacity(8, false), BackgroundBlockFill + packBitsBound(1));
    EXPECT_EQ(backgroundBlockCapacity(640, true), BackgroundBlockFill + packBitsBound(320));
    // Even the widest 16-bit picture fits a VM block.
    EXPECT_TRUE(backgroundBlockCapacity(0xFFFF, true));
}

TEST(BackgroundWriter, StopsAtARowThatCannotBeHad) {
    testkit::TempDir dir;
    for (long failAt : {0L, 1L, 200L}) {
        SCOPED_TRACE(failAt);
        std::optional<VmFile> vm = VmFile::create(dir.file("BG.000"));
        ASSERT_TRUE(vm);
        TestRows rows(failAt);
        EXPECT_FALSE(writeBackgroundBitmap(*vm, 300, 400, true, testPalette(), rows));
        EXPECT_EQ(rows.given(), size_t(failAt));
        EXPECT_TRUE(vm->close());  // nothing failed in the file itself
    }
}

// A VM file that refuses blocks or handles stops the writing.
TEST(BackgroundWriter, StopsWhenTheFileRefuses) {
    testkit::TempDir dir;
    {
        std::optional<VmFile> vm = VmFile::create(dir.file("BG.000"));
        ASSERT_TRUE(vm);
        EXPECT_FALSE(vm->writeBlock(Bytes{1}, 0x7777));  // remembered as failed
        TestRows rows;
        EXPECT_FALSE(writeBackgroundBitmap(*vm, 300, 400, true, testPalette(), rows));
        EXPECT_FALSE(vm->close());
    }
    {
        std::optional<VmFile> made = VmFile::create(dir.file("EMPTY.000"));
        ASSERT_TRUE(made);
        ASSERT_TRUE(made->close());
        std::optional<VmFile> vm = VmFile::open(dir.file("EMPTY.000"));  // only read from
        ASSERT_TRUE(vm);
        TestRows rows;
        EXPECT_FALSE(writeBackgroundBitmap(*vm, 8, 8, false, testPalette(), rows));
        EXPECT_EQ(rows.given(), 0u);
    }
}

namespace {

// Rows of a kind: photo-like bytes that PackBits gains little on, or flat rows of long
// stretches of one byte given as repeats, whose bytes inside hold anything but the value
// (only their first three and last two are the value). Fails at row `failAt`.
class KindRows final : public BitmapRowSource {
  public:
    enum class Kind { Photo, Flat, Literal };
    KindRows(Kind kind, long failAt = -1) : kind_(kind), failAt_(failAt) {}
    bool nextRow(std::span<uint8_t> out) override {
        RowRepeats repeats;
        if (!nextRowWithRepeats(out, repeats)) return false;
        for (const RowRepeats::Repeat& r : repeats.list)
            std::fill_n(out.begin() + std::ptrdiff_t(r.start), r.length, r.value);
        return true;
    }
    bool nextRowWithRepeats(std::span<uint8_t> out, RowRepeats& repeats) override {
        repeats.clear();
        if (long(given_) == failAt_) return false;
        const size_t y = given_++;
        const size_t n = out.size();
        uint32_t seed = uint32_t(y * 2654435761u + 12345);
        for (size_t x = 0; x < n; ++x) {
            seed = seed * 1103515245u + 12345;
            switch (kind_) {
                case Kind::Photo:  // mostly noise, now and then a short run
                    out[x] = (seed >> 28) == 0 && x > 0 ? out[x - 1] : uint8_t(seed >> 16);
                    break;
                case Kind::Literal:  // no three equal bytes in a row: all literal
                case Kind::Flat:
                    out[x] = uint8_t(x * 7 + y * 13);
                    break;
            }
        }
        if (kind_ == Kind::Flat) {
            // Stretches of 64 to a few thousand bytes, a few bytes apart, one of them
            // reaching the row's end on every other row.
            size_t at = y % 5;
            for (size_t k = 0; at + 64 <= n; ++k) {
                const size_t length = std::min(n - at, size_t(64 + (y * 37 + k * 211) % 3000));
                const uint8_t value = uint8_t(0xA0 + k % 7);
                for (size_t i = 0; i < length; ++i) out[at + i] = uint8_t(i * 5 + 1);
                std::fill_n(out.begin() + std::ptrdiff_t(at), 3, value);
                std::fill_n(out.begin() + std::ptrdiff_t(at + length - 2), 2, value);
                // The bytes beside a repeat differ from it: it is a whole run.
                if (at > 0 && out[at - 1] == value) out[at - 1] = uint8_t(value ^ 0x55);
                if (at + length < n && out[at + length] == value)
                    out[at + length] = uint8_t(value ^ 0x55);
                repeats.add(at, length, value);
                at += length + (y % 2 == 0 && at + length + 200 > n ? n : 3 + k % 4);
            }
        }
        return true;
    }
    size_t given() const { return given_; }

  private:
    Kind kind_;
    long failAt_;
    size_t given_ = 0;
};

// Packs each row of `rows` on its own, at the start of a buffer that holds just the most
// packing can make of it, as a pool of packers would.
class PackedEach final : public PackedRowSource {
  public:
    PackedEach(BitmapRowSource& rows, size_t rowBytes) : rows_(rows), row_(rowBytes) {
        packed_.resize(packBitsBound(rowBytes));
    }
    bool nextPackedRow(std::span<const uint8_t>& packed) override {
        RowRepeats repeats;
        if (!rows_.nextRowWithRepeats(row_, repeats)) return false;
        PackBitsWriter writer(true);
        writer.setOutput(packed_, 0);
        if (!writer.putRow(row_, repeats)) return false;
        packed = std::span<const uint8_t>(packed_.data(), writer.position());
        return true;
    }

  private:
    BitmapRowSource& rows_;
    Bytes row_;
    Bytes packed_;
};

// The rows of each block of a background, in chain order.
std::vector<uint16_t> linesPerBlock(const std::string& path) {
    std::vector<uint16_t> lines;
    std::optional<VmFile> vm = VmFile::open(path);
    if (!vm) return lines;
    Bytes mapBytes;
    if (vm->readBlock(vm->mapHandle(), mapBytes) != VmStatus::Ok) return lines;
    std::optional<BackgroundMap> map = BackgroundMap::parse(mapBytes);
    VmHandle handle = map ? map->firstBlock : 0;
    for (bool first = true; handle != 0; first = false) {
        Bytes block;
        if (vm->readBlock(handle, block) != VmStatus::Ok) break;
        std::optional<BitmapBlock> b = parseBitmapBlock(block, first);
        if (!b) break;
        lines.push_back(b->header.numLines);
        handle = b->last() ? 0 : b->next;
    }
    return lines;
}

}  // namespace

// Rows packed elsewhere, one by one, make the same file byte for byte as the rows packed in
// their blocks: photo-like and flat rows, rows whose blocks end exactly at the fill or one
// byte past it, one row, tall pictures and rows wide enough for blocks of one row each.
TEST(BackgroundWriter, PackedRowsMakeTheSameFileAsRows) {
    using Kind = KindRows::Kind;
    struct Case {
        const char* name;
        Kind kind;
        uint16_t width, height;
        bool colour;
        uint16_t laterBlockLines;  // rows of the second block, 0 = not checked
    };
    const Case cases[] = {
        {"photo colour", Kind::Photo, 4000, 60, true, 0},
        {"photo mono", Kind::Photo, 4000, 200, false, 0},
        {"flat colour with repeats", Kind::Flat, 9001, 90, true, 0},
        {"flat mono with repeats", Kind::Flat, 65535, 40, false, 0},
        // 109 bytes pack to 110: a later block holds 26 + 37 * 110 = 4096 bytes.
        {"blocks end at the fill", Kind::Literal, 872, 200, false, 37},
        // 58 bytes pack to 59: 26 + 69 * 59 = 4097.
        {"blocks end a byte past the fill", Kind::Literal, 464, 300, false, 69},
        {"one row", Kind::Photo, 333, 1, true, 0},
        {"one pixel", Kind::Photo, 1, 1, false, 0},
        {"tall", Kind::Photo, 24, 20000, false, 0},
        {"widest colour rows", Kind::Photo, 65535, 5, true, 1},
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::optional<VmFile> vm = VmFile::create(dir.file("ROWS.000"));
            ASSERT_TRUE(vm);
            KindRows rows(c.kind);
            ASSERT_TRUE(
                writeBackgroundBitmap(*vm, c.width, c.height, c.colour, testPalette(), rows));
            ASSERT_TRUE(vm->close());
        }
        {
            std::optional<VmFile> vm = VmFile::create(dir.file("PACKED.000"));
            ASSERT_TRUE(vm);
            KindRows rows(c.kind);
            PackedEach packed(rows, bitmapRowBytes(c.width, c.colour));
            ASSERT_TRUE(
                writeBackgroundBitmap(*vm, c.width, c.height, c.colour, testPalette(), packed));
            EXPECT_EQ(rows.given(), c.height);
            ASSERT_TRUE(vm->close());
        }
        EXPECT_TRUE(dir.read("ROWS.000") == dir.read("PACKED.000"));
        if (c.laterBlockLines) {
            std::vector<uint16_t> lines = linesPerBlock(dir.file("PACKED.000"));
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(lines[1], c.laterBlockLines);
        }
    }
}

// A packed row that cannot be had, or longer than packing its row can make, stops the
// writing there; no row after it is asked for.
TEST(BackgroundWriter, PackedRowsStopAtARowThatCannotBeHad) {
    testkit::TempDir dir;
    for (long failAt : {0L, 1L, 57L, 399L}) {
        SCOPED_TRACE(failAt);
        std::optional<VmFile> vm = VmFile::create(dir.file("BG.000"));
        ASSERT_TRUE(vm);
        KindRows rows(KindRows::Kind::Photo, failAt);
        PackedEach packed(rows, bitmapRowBytes(300, true));
        EXPECT_FALSE(writeBackgroundBitmap(*vm, 300, 400, true, testPalette(), packed));
        EXPECT_EQ(rows.given(), size_t(failAt));
        EXPECT_TRUE(vm->close());
    }

    class TooLong final : public PackedRowSource {
      public:
        bool nextPackedRow(std::span<const uint8_t>& packed) override {
            ++asked;
            packed = std::span<const uint8_t>(bytes.data(), asked == 3 ? bytes.size() : 10);
            return true;
        }
        Bytes bytes = Bytes(packBitsBound(bitmapRowBytes(300, true)) + 1, 0x7F);
        int asked = 0;
    } tooLong;
    std::optional<VmFile> vm = VmFile::create(dir.file("LONG.000"));
    ASSERT_TRUE(vm);
    EXPECT_FALSE(writeBackgroundBitmap(*vm, 300, 400, true, testPalette(), tooLong));
    EXPECT_EQ(tooLong.asked, 3);
}
