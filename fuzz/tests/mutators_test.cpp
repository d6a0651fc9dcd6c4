// The structure-aware mutators keep their promise: the files they write from nothing, or
// from a builder-made file, are files of their format that the readers take, and what they
// read from a file is what the builder laid out.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fuzz/mutators/geode_model.h"
#include "fuzz/mutators/vm_model.h"
#include "geosfmt/bitmap.h"
#include "geosfmt/pack_bits.h"
#include "geosfmt/vm_file.h"
#include "testkit/temp_dir.h"

// Outside libFuzzer the opaque bytes change in one place.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize) {
    if (size > 0) data[size / 2] ^= 0x5A;
    return std::min(size, maxSize);
}

namespace {

using fuzzmut::Bytes;
constexpr uint32_t NeverDamage = 0xFFFFFFFF;

// The rows a file's background gives through the library's reader, or -1 when its map, a
// block of its chain or a row cannot be read.
long backgroundRows(const std::string& path) {
    std::optional<geosfmt::VmFile> vm = geosfmt::VmFile::open(path);
    if (!vm) return -1;
    std::vector<uint8_t> block;
    if (vm->readBlock(vm->mapHandle(), block) != geosfmt::VmStatus::Ok) return -1;
    std::optional<geosfmt::BackgroundMap> map = geosfmt::BackgroundMap::parse(block);
    if (!map) return -1;
    geosfmt::VmHandle handle = map->firstBlock;
    geosfmt::PackBitsReader reader;
    std::vector<uint8_t> row;
    long rows = 0;
    for (bool first = true;; first = false) {
        if (vm->readBlock(handle, block) != geosfmt::VmStatus::Ok) return -1;
        std::optional<geosfmt::BitmapBlock> located = geosfmt::parseBitmapBlock(block, first);
        if (!located) return -1;
        if (first) {
            reader.setCompacted(located->header.bitmap.compacted());
            row.resize(located->header.bitmap.rowBytes());
            if (located->header.bitmap.colour() && located->header.paletteOffset != 0 &&
                !geosfmt::bitmapPalette(block, *located))
                return -1;
        }
        reader.setSource(block, located->dataStart());
        for (uint32_t line = 0; line < located->header.numLines; ++line, ++rows)
            if (!reader.readRow(row)) return -1;
        if (located->last()) return rows;
        handle = located->next;
    }
}

TEST(VmMutator, FreshBackgroundsAreWholePicturesOfTheirHeight) {
    const testkit::TempDir dir;
    const std::string path = dir.file("BG.000");
    const Bytes seed = testkit::bytesOf("the seed's bytes become pixels and the palette");
    for (unsigned s = 0; s < 200; ++s) {
        fuzzmut::Rng r(s);
        const fuzzmut::Background bg = fuzzmut::makeBackground(seed, r, 6000);
        testkit::writeFile(path, fuzzmut::writeBackground(bg).build());
        EXPECT_EQ(backgroundRows(path), long(bg.height)) << "seed " << s;
    }
}

TEST(VmMutator, ReadsBackTheBackgroundItWrote) {
    const Bytes seed = testkit::bytesOf("rows");
    for (unsigned s = 0; s < 50; ++s) {
        fuzzmut::Rng r(s);
        const fuzzmut::Background bg = fuzzmut::makeBackground(seed, r, 3000);
        std::optional<fuzzmut::VmLayout> vm =
            fuzzmut::parseVm(fuzzmut::writeBackground(bg).build());
        ASSERT_TRUE(vm) << "seed " << s;
        std::optional<fuzzmut::Background> back = fuzzmut::parseBackground(*vm);
        ASSERT_TRUE(back) << "seed " << s;
        EXPECT_EQ(back->width, bg.width);
        EXPECT_EQ(back->height, bg.height);
        EXPECT_EQ(back->type, bg.type);
        EXPECT_EQ(back->prefix, bg.prefix);
        EXPECT_EQ(back->hasPalette, bg.hasPalette);
        ASSERT_EQ(back->blocks.size(), bg.blocks.size());
        for (size_t i = 0; i < bg.blocks.size(); ++i) {
            EXPECT_EQ(back->blocks[i].lines, bg.blocks[i].lines);
            EXPECT_EQ(back->blocks[i].data, bg.blocks[i].data);
        }
    }
}

TEST(VmMutator, ReadsTheBlocksOfABuilderMadeFile) {
    testkit::VmLayout layout;
    layout.blocks = {Bytes{1, 2, 3}, Bytes{}, Bytes(300, 0x77)};
    layout.map = testkit::vmBlockHandle(2);
    std::optional<fuzzmut::VmLayout> vm = fuzzmut::parseVm(layout.build());
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->blocks, layout.blocks);
    EXPECT_EQ(vm->map, layout.map);
    EXPECT_EQ(vm->build(), layout.build());
}

// Mutating its own output again and again, undamaged, the mutator always gives a VM file
// whose table opens, within the size allowed.
TEST(VmMutator, EveryUndamagedOutputOpens) {
    const testkit::TempDir dir;
    const std::string path = dir.file("VM.000");
    for (uint32_t share : {50u, 85u}) {
        Bytes buf(16384);
        size_t size = 0;
        for (unsigned s = 0; s < 300; ++s) {
            size = fuzzmut::mutateVmFile(buf.data(), size, buf.size(), s, share, NeverDamage);
            ASSERT_LE(size, buf.size());
            testkit::writeFile(path, Bytes(buf.begin(), buf.begin() + long(size)));
            EXPECT_TRUE(geosfmt::VmFile::open(path)) << "share " << share << ", step " << s;
        }
    }
}

TEST(GeodeMutator, ReadsBackWhatTheBuilderLaidOut) {
    testkit::GeodeSpec app = testkit::applicationSpec(
        {{.type = 0x10C6, .data = Bytes(40, 0x31)}, {.type = 0x10C1, .data = Bytes(9, 0x32)}});
    testkit::GeodeSpec mixed;
    mixed.firstTableEntries = 3;
    testkit::GeodeResource r;
    r.chunks = {testkit::GeodeChunk::of(Bytes{1, 2, 3}, 5), testkit::GeodeChunk::freeEntry(),
                testkit::GeodeChunk::emptyChunk(), testkit::GeodeChunk::of(Bytes(20, 9))};
    r.dataOrder = {3, 0};
    r.tail = 7;
    mixed.resources = {r, r};
    for (const testkit::GeodeSpec& spec : {app, mixed}) {
        const Bytes built = testkit::buildGeode(spec).bytes;
        std::optional<testkit::GeodeSpec> parsed = fuzzmut::parseGeode(built);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(testkit::buildGeode(*parsed).bytes, built);
    }
}

// Undamaged outputs, each made from the one before, are application files whose tables the
// mutator reads again, apart from the few whose resource count contradicts the tables on
// purpose.
TEST(GeodeMutator, UndamagedOutputsKeepReadableTables) {
    Bytes buf(4096);
    const Bytes start = testkit::buildGeode(testkit::applicationSpec({{}})).bytes;
    std::copy(start.begin(), start.end(), buf.begin());
    size_t size = start.size();
    int readable = 0;
    for (unsigned s = 0; s < 400; ++s) {
        size = fuzzmut::mutateGeodeFile(buf.data(), size, buf.size(), s, NeverDamage);
        ASSERT_LE(size, buf.size());
        const Bytes out(buf.begin(), buf.begin() + long(size));
        ASSERT_EQ(fuzzmut::get32(out, 0), 0x53CF45C7u) << "step " << s;
        readable += fuzzmut::parseGeode(out).has_value();
    }
    EXPECT_GT(readable, 300);
}

}  // namespace
