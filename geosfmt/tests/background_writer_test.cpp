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
