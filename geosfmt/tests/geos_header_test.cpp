/*
 * Checks the 192-byte header, the six-byte token and the fixed places of an application file
 * against bytes laid out separately by the test kit. The header tests go both ways: fields set
 * through the class are compared as raw bytes, and raw bytes are parsed and read through the
 * accessors. The last test builds a whole application file and looks up its tables through the
 * layout constants, so a wrong offset or entry size shows as a mismatch with the builder's own
 * positions.
 */
#include "geosfmt/geos_header.h"

#include <gtest/gtest.h>

#include "dos/bytes.h"
#include "geosfmt/geode.h"
#include "testkit/bytes.h"
#include "testkit/geode_builder.h"

using namespace geosfmt;
using testkit::ByteBuilder;
using testkit::Bytes;
using testkit::hex;

namespace {

Bytes bytesOf(const GeosHeader& h) {
    return Bytes(h.bytes().begin(), h.bytes().end());
}

TEST(GeosHeader, BackgroundHeaderBytes) {
    GeosHeader h = GeosHeader::newVmData();
    h.setToken(GeosToken::make("BKGD", 0));
    EXPECT_TRUE(h.setLongName("SUNSET"));
    // The whole header is compared, so a stray byte outside the signature, type word, token and
    // name fails too. The type word at offset 4 is 1, stored low byte first as 01 00.
    Bytes want = ByteBuilder(192)
                     .putBytes(0, {0xC7, 0x45, 0xCF, 0x53, 0x01, 0x00})
                     .putText(20, "BKGD")
                     .putText(32, "SUNSET");
    EXPECT_EQ(hex(bytesOf(h)), hex(want));
    EXPECT_TRUE(h.isVmData());
    EXPECT_EQ(h.longName(), "SUNSET");
    EXPECT_EQ(h.token(), GeosToken::make("BKGD", 0));
}

TEST(GeosHeader, AcceptsOnlyWholeHeadersOfTypeOne) {
    Bytes good = ByteBuilder(192).putBytes(0, {0xC7, 0x45, 0xCF, 0x53}).putU16(4, 1);
    // The three answers are independent: a header may be whole without the signature, and the
    // signature may be present without a whole header. vmData is looked at only where a header
    // results.
    struct Case {
        const char* name;
        Bytes bytes;
        bool whole;
        bool signature;
        bool vmData;
    };
    // Each case changes one thing in the good header. Type 0x0100 holds the bytes of type 1 in the
    // other order, so reading the word high byte first would wrongly accept it.
    const Case cases[] = {
        {"VM data file", good, true, true, true},
        {"longer file", ByteBuilder().bytes(good).zeros(100), true, true, true},
        {"191 bytes with the signature", testkit::slice(good, 0, 191), false, true, false},
        {"empty", {}, false, false, false},
        {"application file", ByteBuilder().bytes(good).putU16(4, 2), true, true, false},
        {"file type 0x0100", ByteBuilder().bytes(good).putU16(4, 0x0100), true, true, false},
        {"wrong signature", ByteBuilder().bytes(good).putU8(3, 0x54), true, false, false},
        {"signature word order swapped",
         ByteBuilder().bytes(good).putBytes(0, {0xCF, 0x53, 0xC7, 0x45}), true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasGeosSignature(c.bytes), c.signature);
        auto h = GeosHeader::fromBytes(c.bytes);
        ASSERT_EQ(bool(h), c.whole);
        if (h) {
            EXPECT_EQ(h->isVmData(), c.vmData);
        }
    }
}

TEST(GeosToken, ParsesWritesAndShows) {
    // The last two bytes are the number, low byte first: D2 04 is 0x04D2, or 1234.
    Bytes raw = {0x41, 0x42, 0x43, 0x44, 0xD2, 0x04};
    auto t = GeosToken::parse(raw);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text(), "ABCD.1234");
    // Seven bytes leave exactly room for a token at offset 1, and the 0xEE in front must survive.
    // At offset 2 the token would need an eighth byte, so that write fails.
    Bytes out(7, 0xEE);
    ASSERT_TRUE(t->write(out, 1));
    EXPECT_EQ(hex(out), hex({0xEE, 0x41, 0x42, 0x43, 0x44, 0xD2, 0x04}));
    EXPECT_FALSE(t->write(out, 2));
    EXPECT_FALSE(GeosToken::parse(raw, 1));
    // A zero byte among the characters ends them in the text.
    EXPECT_EQ(GeosToken::parse(Bytes{'A', 'B', 0, '5', 0xFF, 0xFF})->text(), "AB.65535");
    EXPECT_EQ(GeosToken::make("BKGD", 0).text(), "BKGD.0");
    // The name part alone, and the six bytes as write stores them.
    EXPECT_EQ(GeosToken::parse(Bytes{'A', 'B', 0, '5', 0xFF, 0xFF})->charsText(), "AB");
    EXPECT_EQ(GeosToken::make("", 3).charsText(), "");
    const auto b = t->bytes();
    EXPECT_EQ(hex(Bytes(b.begin(), b.end())), hex(raw));
}

TEST(GeosHeader, LongNameStaysInsideTheHeader) {
    GeosHeader h = GeosHeader::newVmData();
    std::string longest(GeosHeader::MaxLongName, 'N');
    EXPECT_TRUE(h.setLongName(longest));
    EXPECT_EQ(h.longName(), longest);
    // The name field covers bytes 32 to 191, and a name that is set leaves the last one zero.
    EXPECT_EQ(h.bytes()[191], 0);
    EXPECT_FALSE(h.setLongName(longest + "X"));  // cut to fit, with its zero byte
    EXPECT_EQ(h.longName(), longest);
    // A shorter name clears what the longer one left behind.
    EXPECT_TRUE(h.setLongName("AB"));
    // "AB" takes bytes 32 and 33, so the zeros must begin at 34.
    for (size_t i = 34; i < 192; ++i) EXPECT_EQ(h.bytes()[i], 0) << i;
    // A header read from a file whose long name has no zero byte ends at 191.
    Bytes raw = ByteBuilder(192).putText(32, std::string(160, 'Q'));
    EXPECT_EQ(GeosHeader::fromBytes(raw)->longName(), std::string(160, 'Q'));
}

}  // namespace

// The application file's fixed places, read back from a geode that the test builder lays
// out from the byte layouts on its own.
TEST(GeodeLayout, FixedPlacesMatchABuiltGeode) {
    testkit::GeodeSpec spec;
    spec.tokenChars = "PLTT";
    // 513 is 0x0201; its two bytes differ, so a swapped byte order would show.
    spec.tokenNumber = 513;
    spec.longName = "Palette";
    spec.firstTableEntries = 3;
    spec.secondTableEntries = 2;
    spec.rootHandle = 0x0024;
    spec.rootResource = 1;
    testkit::GeodeResource r;
    // One chunk of each kind: handle entry 0 has data, entry 1 is free and entry 2 is empty.
    r.chunks = {testkit::GeodeChunk::of(Bytes(10, 0x11)), testkit::GeodeChunk::freeEntry(),
                testkit::GeodeChunk::emptyChunk()};
    // Two resources make the loop below check the step from one table entry to the next, not just
    // where each table starts.
    spec.resources = {r, r};
    const testkit::BuiltGeode g = testkit::buildGeode(spec);
    const dos::ByteReader b(g.bytes);

    EXPECT_TRUE(hasGeosSignature(g.bytes));
    const auto token = GeosToken::make("PLTT", 513);
    EXPECT_EQ(GeosToken::parse(g.bytes, GeodeTokenOffset), token);
    EXPECT_EQ(GeosToken::parse(g.bytes, GeodeTokenCopyOffset), token);
    EXPECT_EQ(GeosHeader::fromBytes(g.bytes)->longName(), "Palette");
    EXPECT_EQ(b.u16le(GeodeCountsOffset), 2);
    EXPECT_EQ(b.u16le(GeodeCountsOffset + 2), 3);
    EXPECT_EQ(b.u16le(GeodeCountsOffset + 4), 2);
    EXPECT_EQ(b.u16le(GeodeRootHandleOffset), 0x0024);
    EXPECT_EQ(b.u16le(GeodeRootResourceOffset), 1);

    const uint32_t sizes = geodeSizeTableOffset(3, 2);
    EXPECT_EQ(sizes, g.sizeTable);
    EXPECT_EQ(sizes + GeodeSizeEntrySize * 2, g.positionTable);
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.u16le(sizes + GeodeSizeEntrySize * i), g.resources[i].length);
        const uint32_t at = g.resources[i].position;
        EXPECT_EQ(b.u32le(g.positionTable + GeodePositionEntrySize * i), at);
        // The resource header and its handle table marks.
        EXPECT_EQ(b.u16le(at + GeodeResourceHandleTableOffset), r.handleTable);
        EXPECT_EQ(b.u16le(at + GeodeResourceBlockSizeOffset), g.resources[i].length);
        // Free and empty entries count as well, hence 3.
        EXPECT_EQ(b.u16le(at + GeodeResourceEntryCountOffset), 3);
        EXPECT_EQ(b.u16le(at + GeodeResourceWord20Offset), g.resources[i].length);
        // Handles are two bytes each, so +2 is the free entry and +4 the empty chunk.
        EXPECT_EQ(b.u16le(at + r.handleTable + 2), GeodeFreeEntry);
        EXPECT_EQ(b.u16le(at + r.handleTable + 4), GeodeEmptyChunk);
    }
    // A third table of one word per resource closes the tables.
    EXPECT_EQ(g.positionTable + GeodePositionEntrySize * 2, g.thirdTable);
    // The combined entry size must cover one resource's share of all three tables; the end is the
    // third table's start plus two words.
    EXPECT_EQ(sizes + GeodeResourceTablesEntrySize * 2, g.thirdTable + 2 * 2);
}
