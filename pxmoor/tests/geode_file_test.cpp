#include "pxmoor/geode_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dos/fault.h"
#include "testkit/bytes.h"
#include "testkit/geode_builder.h"
#include "testkit/temp_dir.h"

using namespace pxmoor;
using namespace testkit;

namespace {

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + 3 * i);
    return b;
}

// Three resources behind tables with L 3 and E 2. Resource 1 holds, in handle order, a free
// entry, chunks of 20 and 40 bytes, an empty chunk, and chunks of 40 and 8 bytes; resource
// 2 has its handle table at 24, below 32.
GeodeSpec threeResources() {
    GeodeSpec s;
    s.firstTableEntries = 3;
    s.secondTableEntries = 2;
    GeodeResource r0;
    r0.chunks = {GeodeChunk::of(pattern(24, 0x10))};
    GeodeResource r1;
    r1.chunks = {GeodeChunk::freeEntry(),           GeodeChunk::of(pattern(20, 0x20)),
                 GeodeChunk::of(pattern(40, 0x30)), GeodeChunk::emptyChunk(),
                 GeodeChunk::of(pattern(40, 0x40)), GeodeChunk::of(pattern(8, 0x50))};
    GeodeResource r2;
    r2.handleTable = 24;
    r2.chunks = {GeodeChunk::of(pattern(20, 0x60)), GeodeChunk::of(pattern(10, 0x70))};
    s.resources = {r0, r1, r2};
    return s;
}

class GeodeFileTest : public ::testing::Test {
  protected:
    void SetUp() override { dos::fault::reset(); }
    void TearDown() override { dos::fault::reset(); }

    std::unique_ptr<GeodeFile> openBuilt(const Bytes& bytes, const std::string& name = "APP.GEO") {
        dir.write(name, bytes);
        std::unique_ptr<GeodeFile> g = GeodeFile::open(dir.file(name));
        EXPECT_TRUE(g && g->isGeos());
        return g;
    }

    TempDir dir;
};

// The geode description after chunk `chunk` of resource `res` is replaced by `data`: its
// space changes by the rounded delta, and what is left behind the data is slack.
GeodeSpec expectedAfterReplace(GeodeSpec spec, size_t res, size_t chunk, const Bytes& data) {
    GeodeChunk& c = spec.resources[res].chunks[chunk];
    const int old = int(c.data.size());
    const int delta = (int(data.size()) - old + 15) & ~15;
    const int space = old + c.slack + delta;
    c.data = data;
    c.slack = uint16_t(space - int(data.size()));
    return spec;
}

// The file the description makes, with every chunk's slack taken from `actual`: slack
// bytes hold whatever was there before and carry no meaning.
Bytes expectedFile(const GeodeSpec& spec, const Bytes& actual) {
    BuiltGeode g = buildGeode(spec);
    Bytes out = g.bytes;
    for (size_t r = 0; r < spec.resources.size(); ++r)
        for (size_t k = 0; k < spec.resources[r].chunks.size(); ++k) {
            const GeodeChunk& c = spec.resources[r].chunks[k];
            if (c.kind != GeodeChunk::Kind::Data) continue;
            size_t at = g.resources[r].position + g.resources[r].chunks[k].offset + c.data.size();
            for (size_t i = at; i < at + c.slack && i < out.size() && i < actual.size(); ++i)
                out[i] = actual[i];
        }
    return out;
}

}  // namespace

TEST_F(GeodeFileTest, TablesLieBehindTheSkippedTablesAndFollowTheIndexRules) {
    BuiltGeode b = buildGeode(threeResources());
    auto g = openBuilt(b.bytes);
    ASSERT_EQ(g->resourceCount(), 3);
    for (uint16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g->resourcePosition(i), b.resources[i].position);
        EXPECT_EQ(g->resourceSize(i), b.resources[i].length);
    }
    EXPECT_EQ(g->resourcePosition(3), 0u);  // index N
    EXPECT_EQ(g->resourceSize(3), 0);
    EXPECT_EQ(g->resourceSize(0xFFFF), 0);

    // Writes beyond N do nothing; writes below N land in the right entry.
    GeodeFile& f = *g;
    ASSERT_EQ(f.insertGap(b.resources[0].position + 30, 0), 0);  // open for writing
    f.setResourceSize(3, 0x1111);
    f.setResourcePosition(3, 0x22222222);
    f.setResourceSize(1, 0xABCD);
    f.setResourcePosition(2, 0x01020304);
    EXPECT_EQ(dir.read("APP.GEO"), b.bytes);  // nothing reaches the disk before the commit
    ASSERT_EQ(f.commitChanges(), 0);
    Bytes now = dir.read("APP.GEO");
    Bytes want = b.bytes;
    want[b.sizeTable + 2] = 0xCD;
    want[b.sizeTable + 3] = 0xAB;
    for (int k = 0; k < 4; ++k) want[b.positionTable + 8 + k] = uint8_t(4 - k);
    EXPECT_EQ(now, want);

    // Resource numbers use their low 8 bits: 257 is resource 1.
    Resource r257(f, 257);
    EXPECT_EQ(r257.number(), 1);
    EXPECT_EQ(r257.position(), b.resources[1].position);
    EXPECT_EQ(r257.handleTable(), 32);
    EXPECT_EQ(r257.entryCount(), 6);
}

TEST_F(GeodeFileTest, OpeningWithoutMemoryGivesNoObject) {
    dir.write("APP.GEO", buildGeode(threeResources()).bytes);
    dos::fault::failAllocationNth(1);
    EXPECT_FALSE(GeodeFile::open(dir.file("APP.GEO")));
    // The next try, with memory, opens the file as usual.
    auto g = GeodeFile::open(dir.file("APP.GEO"));
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->isGeos());
    EXPECT_EQ(g->resourceCount(), 3);
}

TEST_F(GeodeFileTest, IsGeosOnlyForTheSignature) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool geos;
    } cases[] = {
        {"signature alone", {0xC7, 0x45, 0xCF, 0x53}, true},
        {"a built geode", buildGeode(threeResources()).bytes, true},
        {"three bytes", {0xC7, 0x45, 0xCF}, false},
        {"empty", {}, false},
        {"order swapped", {0x45, 0xC7, 0xCF, 0x53, 0, 0}, false},
        {"text", bytesOf("MZ this is not geos"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("f", c.bytes);
        auto g = GeodeFile::open(dir.file("f"));
        ASSERT_TRUE(g);
        EXPECT_EQ(g->isGeos(), c.geos);
    }
    auto missing = GeodeFile::open(dir.file("missing.geo"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->isGeos());
    EXPECT_EQ(missing->resourceCount(), 0);
    EXPECT_EQ(missing->resourcePosition(0), 0u);
    EXPECT_NE(missing->insertGap(0, 16), 0);
    EXPECT_FALSE(dir.exists("missing.geo"));
}

TEST_F(GeodeFileTest, ShortReadsGiveZerosAndTheNameStaysAsGiven) {
    Bytes bytes = buildGeode(threeResources()).bytes;
    dir.write("app.geo", bytes);
    auto g = GeodeFile::open(dir.file("APP.GEO"));
    ASSERT_TRUE(g->isGeos());
    EXPECT_EQ(g->name(), dir.file("APP.GEO"));
    EXPECT_EQ(g->hostPath(), dir.file("app.geo"));

    uint8_t buf[8];
    std::fill(std::begin(buf), std::end(buf), 0x77);
    EXPECT_EQ(g->readAt(buf, uint32_t(bytes.size() - 3), 8), 3);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{bytes[bytes.size() - 3], bytes[bytes.size() - 2],
                                          bytes.back(), 0, 0, 0, 0, 0}));
    EXPECT_EQ(g->readAt(buf, 0x7FFFFFF0u, 8), 0);
    EXPECT_EQ(Bytes(buf, buf + 8), Bytes(8, 0));
    EXPECT_EQ(g->readAt(buf, 0x80000000u, 4), -1);  // beyond what a seek can reach

    // A change keeps the host spelling: app.geo with its backup app.bak.
    Resource r(*g, 1);
    Chunk c(r, 34);
    ASSERT_EQ(c.replace(pattern(21, 1).data(), 21), 0);
    ASSERT_EQ(g->commitChanges(), 0);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"app.bak", "app.geo"}));
    EXPECT_EQ(dir.read("app.bak"), bytes);
    EXPECT_EQ(g->name(), dir.file("APP.GEO"));
}

TEST_F(GeodeFileTest, ChunkOffsetsAndSizesFollowTheHandleTable) {
    GeodeSpec spec = threeResources();
    BuiltGeode b = buildGeode(spec);
    const BuiltResource& br = b.resources[1];
    // Entry 5 made to point into the handle table, and resource 0's block size shrunk so
    // that its chunk lies above it.
    Bytes bytes = b.bytes;
    bytes[br.position + 32 + 10] = 4;
    bytes[br.position + 32 + 11] = 0;
    bytes[b.resources[0].position + 8] = 10;
    bytes[b.resources[0].position + 9] = 0;
    auto g = openBuilt(bytes);
    Resource r(*g, 1);
    struct Case {
        uint16_t handle;
        uint16_t offset;
        uint16_t size;
    } cases[] = {
        {30, 0, 0},  // in front of the table
        {32, 0, 0},  // free entry
        {34, br.chunks[1].offset, 20},
        {36, br.chunks[2].offset, 40},
        {38, 0xFFFF, 0},  // empty chunk
        {40, br.chunks[4].offset, 40},
        {42, 4, 0},  // data offset inside the table
        {44, 0, 0},  // behind the table
        {0xFFFF, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        EXPECT_EQ(r.chunkOffset(c.handle), c.offset);
        EXPECT_EQ(r.chunkSize(c.handle), c.size);
        Chunk ch(r, c.handle);
        EXPECT_EQ(ch.offset(), c.offset);
        EXPECT_EQ(ch.size(), c.size);
    }
    Resource r0(*g, 0);
    EXPECT_EQ(r0.chunkOffset(32), b.resources[0].chunks[0].offset);
    EXPECT_EQ(r0.chunkSize(32), 0);  // above the block size

    Chunk y(r, 36);
    EXPECT_EQ(y.readWord(0), uint16_t(0x30 | (0x33 << 8)));
    uint8_t two[2];
    EXPECT_EQ(y.readAt(two, 39, 2), 2);  // not limited to the chunk: reads into the next
    EXPECT_EQ(two[0], uint8_t(0x30 + 3 * 39));
}

TEST_F(GeodeFileTest, ReplacingRewritesEveryTableAndOffset) {
    struct Case {
        const char* what;
        size_t res;
        size_t chunk;
        size_t newSize;
        long growth;
    } cases[] = {
        {"20 bytes to 21", 1, 1, 21, 16},       {"40 bytes to 30", 1, 2, 30, 0},
        {"40 bytes to 24", 1, 2, 24, -16},      {"40 bytes to 40", 1, 4, 40, 0},
        {"last chunk 8 to 100", 1, 5, 100, 96}, {"first resource", 0, 0, 60, 48},
        {"H below 32", 2, 0, 21, 16},           {"to nothing", 1, 4, 0, -32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        GeodeSpec spec = threeResources();
        Bytes before = buildGeode(spec).bytes;
        d.write("APP.GEO", before);
        auto g = GeodeFile::open(d.file("APP.GEO"));
        Resource r(*g, uint16_t(c.res));
        Chunk ch(r, chunkHandle(spec.resources[c.res], c.chunk));
        Bytes data = pattern(c.newSize, 0x99);
        ASSERT_EQ(ch.replace(data.data(), data.size()), 0);
        EXPECT_EQ(ch.size(), c.newSize);
        ASSERT_EQ(g->commitChanges(), 0);

        Bytes after = d.read("APP.GEO");
        EXPECT_EQ(long(after.size()), long(before.size()) + c.growth);
        GeodeSpec want = expectedAfterReplace(spec, c.res, c.chunk, data);
        EXPECT_EQ(hex(after), hex(expectedFile(want, after)));
        EXPECT_EQ(d.read("APP.bak"), before);
        EXPECT_EQ(r.blockSize(), u16At(after, buildGeode(want).resources[c.res].position + 8));
    }
}

TEST_F(GeodeFileTest, ResizingMovesWhatLiesBehindNotWhatHasLaterHandles) {
    GeodeSpec spec;
    GeodeResource r;
    r.chunks = {GeodeChunk::of(pattern(20, 1)), GeodeChunk::of(pattern(12, 2)),
                GeodeChunk::of(pattern(30, 3)), GeodeChunk::emptyChunk()};
    r.dataOrder = {2, 0, 1};  // chunk 2's data come first, chunk 1's last
    spec.resources = {r, GeodeResource{}};
    Bytes before = buildGeode(spec).bytes;
    auto g = openBuilt(before);
    for (size_t k : {size_t(0), size_t(2)}) {
        SCOPED_TRACE(k);
        Resource res(*g, 0);
        Chunk ch(res, chunkHandle(spec.resources[0], k));
        Bytes data = pattern(spec.resources[0].chunks[k].data.size() + 20, 0x40);
        ASSERT_EQ(ch.replace(data.data(), data.size()), 0);
        ASSERT_EQ(g->commitChanges(), 0);
        GeodeSpec want = expectedAfterReplace(spec, 0, k, data);
        Bytes after = dir.read("APP.GEO");
        EXPECT_EQ(hex(after), hex(expectedFile(want, after)));
        spec = want;
    }
}

TEST_F(GeodeFileTest, ReplacingTwiceKeepsTheLengthTheSecondTime) {
    GeodeSpec spec = threeResources();
    auto g = openBuilt(buildGeode(spec).bytes);
    Bytes data = pattern(21, 5);
    Resource r(*g, 1);
    Chunk c(r, 34);
    ASSERT_EQ(c.replace(data.data(), data.size()), 0);
    ASSERT_EQ(g->commitChanges(), 0);
    Bytes once = dir.read("APP.GEO");
    Resource r2(*g, 1);
    Chunk c2(r2, 34);
    EXPECT_EQ(c2.size(), 21);
    ASSERT_EQ(c2.replace(data.data(), data.size()), 0);
    ASSERT_EQ(g->commitChanges(), 0);
    EXPECT_EQ(dir.read("APP.GEO"), once);
    EXPECT_EQ(dir.read("APP.bak"), once);
}

// A Resource keeps the bytes it read: each change to the file, through any object, and each
// step back (revert, discard) must show in its next lookup, and a failed read is not kept.
TEST_F(GeodeFileTest, AResourceSeesEveryVersionOfTheFileItReads) {
    BuiltGeode b = buildGeode(threeResources());
    const BuiltResource& br = b.resources[1];
    auto g = openBuilt(b.bytes);
    Resource watcher(*g, 1);
    auto expectOriginal = [&] {
        EXPECT_EQ(watcher.chunkOffset(34), br.chunks[1].offset);
        EXPECT_EQ(watcher.chunkSize(34), 20);
        EXPECT_EQ(watcher.chunkOffset(36), br.chunks[2].offset);
        EXPECT_EQ(Chunk(watcher, 34).readWord(0), uint16_t(0x20 | (0x23 << 8)));
    };
    {
        SCOPED_TRACE("as built");
        expectOriginal();
    }

    Bytes data = pattern(21, 0x90);
    auto replaceFirst = [&] {
        Resource editor(*g, 1);
        Chunk c(editor, 34);
        ASSERT_EQ(c.replace(data.data(), data.size()), 0);
    };
    auto expectReplaced = [&] {
        EXPECT_EQ(watcher.chunkSize(34), 21);
        EXPECT_EQ(watcher.chunkOffset(36), br.chunks[2].offset + 16);
        EXPECT_EQ(Chunk(watcher, 34).readWord(0), uint16_t(0x90 | (0x93 << 8)));
        EXPECT_EQ(Chunk(watcher, 36).readWord(0), uint16_t(0x30 | (0x33 << 8)));
    };
    replaceFirst();
    {
        SCOPED_TRACE("pending");
        expectReplaced();
    }
    g->discardChanges();
    {
        SCOPED_TRACE("discarded");
        expectOriginal();
    }
    ASSERT_EQ(g->insertGap(b.resources[2].position, 16), 0);  // in front of resource 2
    replaceFirst();
    {
        SCOPED_TRACE("a second gap pending");
        expectReplaced();
    }
    g->revertGap();  // the replacement's own gap alone is undone
    {
        SCOPED_TRACE("reverted");
        expectOriginal();
    }
    replaceFirst();
    ASSERT_EQ(g->commitChanges(), 0);
    {
        SCOPED_TRACE("committed");
        expectReplaced();
    }

    // A read that fails leaves zeros and counts as an error; the next one reads the file.
    ASSERT_EQ(g->insertGap(b.resources[2].position + 16, 16), 0);
    const unsigned long errors = g->readErrors();
    dos::fault::failNth(dos::fault::Op::Read, dos::fault::count(dos::fault::Op::Read) + 1,
                        dos::DosError::IoError);
    EXPECT_EQ(watcher.chunkOffset(34), 0);
    EXPECT_EQ(g->readErrors(), errors + 1);
    EXPECT_EQ(g->lastError(), dos::DosError::IoError);
    {
        SCOPED_TRACE("after a failed read");
        expectReplaced();
    }
    EXPECT_EQ(g->readErrors(), errors + 1);
}

// A file cut short inside the last resource: its reads, through the bytes a Resource keeps,
// give what the file's own reads give there, the short counts and zeros included.
TEST_F(GeodeFileTest, AResourceCutShortReadsAsTheFileDoes) {
    BuiltGeode b = buildGeode(threeResources());
    const uint32_t pos = b.resources[2].position;
    for (uint32_t cut : {pos + 26, pos + 40, pos}) {
        SCOPED_TRACE(cut - pos);
        TempDir d;
        d.write("APP.GEO", Bytes(b.bytes.begin(), b.bytes.begin() + cut));
        auto g = GeodeFile::open(d.file("APP.GEO"));
        Resource r(*g, 2);
        for (uint16_t off : {0, 20, 24, 25, 26, 38, 39, 40, 60, 200, 0xFFFE}) {
            for (size_t n : {size_t(0), size_t(2), size_t(16)}) {
                SCOPED_TRACE(std::to_string(off) + " +" + std::to_string(n));
                uint8_t viaResource[16], viaFile[16];
                std::fill(std::begin(viaResource), std::end(viaResource), 0x77);
                std::fill(std::begin(viaFile), std::end(viaFile), 0x77);
                EXPECT_EQ(r.readAt(viaResource, off, n), g->readAt(viaFile, pos + off, n));
                EXPECT_EQ(Bytes(viaResource, viaResource + 16), Bytes(viaFile, viaFile + 16));
            }
        }
        // The second entry, at 26, lies past the end unless the cut is behind it.
        EXPECT_EQ(r.chunkOffset(26), cut >= pos + 28 ? b.resources[2].chunks[1].offset : 0);
        EXPECT_EQ(g->readErrors(), 0u);
    }
}

TEST_F(GeodeFileTest, RefusedResizesLeaveTheFileAlone) {
    GeodeSpec spec = threeResources();
    spec.resources[2].chunks[1].sizeWord = 0;  // a 10-byte chunk claiming 0 bytes
    spec.resources[2].blockSize = 0xFFF0;
    BuiltGeode b = buildGeode(spec);
    auto g = openBuilt(b.bytes);
    struct Case {
        const char* what;
        uint16_t res;
        uint16_t handle;
        size_t size;
    } cases[] = {
        {"handle in front of the table", 1, 30, 4},
        {"handle behind the table", 1, 44, 4},
        {"free entry", 1, 32, 4},
        {"empty chunk", 1, 38, 4},
        {"resource beyond N", 3, 32, 4},
        {"block size would pass 65535", 2, 26, 100},
        {"more than 65535 bytes", 1, 34, 70000},
        {"growth beyond 16 bits", 1, 34, 40000},
    };
    std::vector<uint8_t> data(70000, 0xAB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Resource r(*g, c.res);
        Chunk ch(r, c.handle);
        EXPECT_EQ(ch.replace(data.data(), c.size), -1);
        EXPECT_FALSE(g->changePending());
        EXPECT_EQ(dir.read("APP.GEO"), b.bytes);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"APP.GEO"});
    }
    // A gap inside the header or the tables would move the tables themselves.
    for (uint32_t pos : {0u, 100u, b.thirdTable}) {
        SCOPED_TRACE(pos);
        EXPECT_EQ(g->insertGap(pos, 16), -1);
        EXPECT_EQ(dir.read("APP.GEO"), b.bytes);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"APP.GEO"});
    }
}

TEST_F(GeodeFileTest, AGapOnABoundaryGrowsBothResources) {
    BuiltGeode b = buildGeode(threeResources());
    auto g = openBuilt(b.bytes);
    const uint32_t boundary = b.resources[1].position;
    ASSERT_EQ(g->insertGap(boundary, 32), 0);
    EXPECT_EQ(g->resourceSize(0), b.resources[0].length + 32);
    EXPECT_EQ(g->resourceSize(1), b.resources[1].length + 32);
    EXPECT_EQ(g->resourceSize(2), b.resources[2].length);
    EXPECT_EQ(g->resourcePosition(0), b.resources[0].position);
    EXPECT_EQ(g->resourcePosition(1), boundary);
    EXPECT_EQ(g->resourcePosition(2), b.resources[2].position + 32);
    ASSERT_EQ(g->commitChanges(), 0);
    Bytes after = dir.read("APP.GEO");
    EXPECT_EQ(u16At(after, b.thirdTable + 4), 0x3302);  // the third table is left alone
    EXPECT_EQ(after.size(), b.bytes.size() + 32);
}

TEST_F(GeodeFileTest, ACopyIsPendingUntilCommittedThenReplacesTheNamedFileWhole) {
    BuiltGeode b = buildGeode(threeResources());
    auto g = openBuilt(b.bytes);
    const Bytes unrelated(b.bytes.size() + 10, 0xEE);
    dir.write("abcd.005", unrelated);
    ASSERT_EQ(g->copyAs(dir.file("ABCD.005")), 0);
    EXPECT_TRUE(g->copyPending());
    EXPECT_EQ(g->name(), dir.file("ABCD.005"));
    EXPECT_EQ(g->hostPath(), dir.file("abcd.005"));
    EXPECT_EQ(g->writeAt("ZZZZ", 20, 4), 4);
    char back[4];
    EXPECT_EQ(g->readAt(back, 20, 4), 4);  // reads see the pending copy
    EXPECT_EQ(std::string(back, 4), "ZZZZ");
    EXPECT_EQ(dir.read("abcd.005"), unrelated);  // nothing written under the name yet

    ASSERT_EQ(g->commitChanges(), 0);
    EXPECT_FALSE(g->changePending());
    Bytes want = b.bytes;
    for (int k = 0; k < 4; ++k) want[20 + k] = 'Z';
    EXPECT_EQ(dir.read("abcd.005"), want);       // no tail of the old file remains
    EXPECT_EQ(dir.read("abcd.bak"), unrelated);  // the file it replaced is its backup
    EXPECT_EQ(dir.read("APP.GEO"), b.bytes);
    EXPECT_EQ(g->name(), dir.file("ABCD.005"));
    EXPECT_EQ(g->writeAt("Y", 21, 1), -1);  // committed: read only until the next change

    EXPECT_EQ(g->copyAs(dir.file("nofolder/X.GEO")), -1);
    EXPECT_FALSE(g->changePending());
    EXPECT_EQ(g->name(), dir.file("ABCD.005"));
    EXPECT_TRUE(g->isGeos());
}

TEST_F(GeodeFileTest, DiscardingOrAFailedCommitLeavesTheObjectOnItsFile) {
    BuiltGeode b = buildGeode(threeResources());
    auto g = openBuilt(b.bytes);
    dir.write("APP.bak", {1, 2, 3});
    ASSERT_EQ(g->copyAs(dir.file("NEW.GEO")), 0);
    ASSERT_EQ(g->insertGap(b.resources[1].position + 40, 16), 0);
    g->discardChanges();
    EXPECT_FALSE(g->changePending());
    EXPECT_FALSE(g->copyPending());
    EXPECT_EQ(g->name(), dir.file("APP.GEO"));
    EXPECT_EQ(g->resourceSize(1), b.resources[1].length);  // reads the file again
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"APP.GEO", "APP.bak"}));

    // The commit's final rename fails: nothing on disk changes, the older backup included.
    ASSERT_EQ(g->insertGap(b.resources[1].position + 40, 16), 0);
    dos::fault::failNth(dos::fault::Op::Rename, 2, dos::DosError::AccessDenied);
    EXPECT_EQ(g->commitChanges(), -1);
    dos::fault::reset();
    EXPECT_FALSE(g->changePending());
    EXPECT_EQ(dir.read("APP.GEO"), b.bytes);
    EXPECT_EQ(dir.read("APP.bak"), (Bytes{1, 2, 3}));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"APP.GEO", "APP.bak"}));
    EXPECT_TRUE(g->isGeos());

    // revertGap returns to the version before the last gap only.
    ASSERT_EQ(g->insertGap(b.resources[1].position + 40, 16), 0);
    ASSERT_EQ(g->insertGap(b.resources[1].position + 40, 32), 0);
    g->revertGap();
    EXPECT_EQ(g->resourceSize(1), b.resources[1].length + 16);
    g->revertGap();  // only once
    EXPECT_EQ(g->resourceSize(1), b.resources[1].length + 16);
    ASSERT_EQ(g->commitChanges(), 0);
    EXPECT_EQ(dir.read("APP.GEO").size(), b.bytes.size() + 16);
    EXPECT_EQ(dir.read("APP.bak"), b.bytes);
}
