// Decoding a PCX picture held in memory, and encoding it into a VM file, as the file-name
// conversion does.
#include <gtest/gtest.h>

#include "dorvane/pcx.h"
#include "dorvane/pcx_to_background.h"
#include "dos/fault.h"
#include "fixtures.h"
#include "testkit/fault_guard.h"
#include "testkit/temp_dir.h"

using testkit::Bytes;

namespace {

// The background the byte-span entry points make of `pcx`, with the header the file-name
// conversion gives a file named SUNSET.000; empty when the picture is refused.
Bytes encodeFromBytes(const testkit::TempDir& dir, const Bytes& pcx, uint8_t monoXor) {
    dorvane::PcxPicture picture(monoXor);
    if (!picture.openBytes(pcx)) return {};
    std::optional<geosfmt::VmFile> vm = geosfmt::VmFile::create(dir.file("BYTES.000"));
    EXPECT_TRUE(vm);
    if (!vm) return {};
    vm->header().setToken(geosfmt::GeosToken::make("BKGD", 0));
    EXPECT_TRUE(vm->header().setLongName("SUNSET"));
    bool encoded = dorvane::encodeBackground(picture, *vm);
    EXPECT_TRUE(vm->close());
    return encoded ? dir.read("BYTES.000") : Bytes{};
}

}  // namespace

// From bytes or from a file, a picture becomes the same background, byte for byte.
TEST(PcxPicture, BytesAndFileGiveTheSameBackground) {
    testkit::FaultsCleared faults;
    testkit::TempDir dir;
    struct Case {
        const char* name;
        Bytes pcx;
    } cases[] = {
        {"monochrome in several blocks", fixtures::loosePcx()},
        {"8-bit of five colours", fixtures::eightBitPcx()},
        {"16 colours, odd width", fixtures::colourPcx(301, 77)},
    };
    for (const Case& c : cases) {
        for (uint8_t monoXor : {dorvane::MonoXorInvert, dorvane::MonoXorKeep}) {
            SCOPED_TRACE(c.name);
            dir.write("PIC.PCX", c.pcx);
            ASSERT_EQ(dorvane::convertPcxToBackground(dir.file("PIC.PCX"), dir.file("SUNSET.000"),
                                                      monoXor),
                      0);
            Bytes fromBytes = encodeFromBytes(dir, c.pcx, monoXor);
            ASSERT_FALSE(fromBytes.empty());
            EXPECT_EQ(fromBytes, dir.read("SUNSET.000"));
        }
    }
}

// What the decoder refuses, from the header to the end of the data.
TEST(PcxPicture, RefusesBadPictures) {
    const Bytes eight = fixtures::eightBitPcx();
    const Bytes mono = fixtures::loosePcx();
    Bytes badMark = eight;
    badMark[badMark.size() - 769] = 0x0B;
    Bytes seventeen = fixtures::pcxHeader(17, 1, 8, 1, 18);
    for (uint8_t v = 0; v < 18; ++v) seventeen.push_back(v);  // plain bytes below 0xC0
    seventeen.push_back(0x0C);
    seventeen.resize(seventeen.size() + 768);
    Bytes badHeader = mono;
    badHeader[65] = 5;  // five planes
    struct Case {
        const char* name;
        Bytes pcx;
        bool opens;  // refused only when its rows are read
    } cases[] = {
        {"empty", {}, false},
        {"short header", Bytes(mono.begin(), mono.begin() + 127), false},
        {"header only", Bytes(mono.begin(), mono.begin() + 128), true},
        {"header the layout refuses", badHeader, false},
        {"8-bit without room for its palette", Bytes(eight.begin(), eight.begin() + 128 + 768),
         false},
        {"8-bit palette without its mark", badMark, false},
        // Opens for reducing; its rows are no bitmap rows.
        {"8-bit of seventeen colours", seventeen, true},
        {"8-bit data ending early",
         [&] {
             Bytes b(eight.begin(), eight.begin() + 140);
             b.insert(b.end(), eight.end() - 769, eight.end());
             return b;
         }(),
         false},
        {"data ending in the last row", Bytes(mono.begin(), mono.end() - 1), true},
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dorvane::PcxPicture picture(dorvane::MonoXorInvert);
        EXPECT_EQ(picture.openBytes(c.pcx), c.opens);
        EXPECT_TRUE(encodeFromBytes(dir, c.pcx, dorvane::MonoXorInvert).empty());
    }
}

// A picture that was not opened gives no rows.
TEST(PcxPicture, NoRowsBeforeOpening) {
    dorvane::PcxPicture picture(dorvane::MonoXorKeep);
    Bytes row(4);
    EXPECT_FALSE(picture.nextRow(row));
}
