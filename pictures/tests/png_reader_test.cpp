// The PNG reader against pictures built byte by byte: every colour type and depth reads to
// the RGBA its samples mean, interlaced or not, and every kind of damaged file is refused
// with its own error, in bounded time and memory.
#include "pictures/png_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "dos/file.h"
#include "peak_memory.h"
#include "pictures/colour_reduction.h"
#include "testkit/png_builder.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using pictures::PngError;
using pictures::PngReader;
using testkit::Bytes;
using testkit::PngPicture;

namespace {

// Concatenates the parts in the order given and checks nothing, so a test can build a file with a
// chunk missing, damaged or cut short as easily as a whole one.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A picture of random samples; an indexed one uses every entry of `paletteSize`.
PngPicture randomPicture(uint32_t width, uint32_t height, uint8_t type, uint8_t depth,
                         unsigned seed, int paletteSize = 0) {
    // The fixed seed makes every run draw the same samples, so a failure can be repeated.
    std::mt19937 rng(seed);
    PngPicture p{width, height, type, depth, {}};
    // Samples run from 0 to top - 1: depth 16 gives 65536 and so the full 0..65535. An indexed
    // picture must come with a paletteSize above zero, because the loop below takes the remainder
    // by it.
    const uint32_t top = type == testkit::PngIndexed ? uint32_t(paletteSize) : 1u << depth;
    // Counts samples, not pixels: 19 x 17 in RGB is 969. The width is widened first so that the
    // product is formed in size_t.
    size_t n = size_t(width) * height * size_t(testkit::pngChannels(type));
    for (size_t i = 0; i < n; ++i) p.samples.push_back(uint16_t(rng() % top));
    return p;
}

// A sample of `depth` bits as 8 bits: 16-bit samples keep their high byte, smaller ones
// are scaled so that the largest value is 255.
uint8_t eightBits(uint16_t v, uint8_t depth) {
    // 0x1234 becomes 0x12; nothing is rounded.
    if (depth == 16) return uint8_t(v >> 8);
    // At depth 2 the largest value is 3, so 0, 1, 2, 3 become 0, 85, 170, 255; at depth 1 the
    // results are 0 and 255, and at depth 8 the value comes back unchanged.
    return uint8_t(v * 255 / ((1u << depth) - 1));
}

// What a reader must give for the picture: RGBA rows, with `palette` and the tRNS data
// `trns` applied as PNG defines them.
std::vector<Bytes> expectedRows(const PngPicture& p, const Bytes& palette, const Bytes& trns) {
    // The expected rows are worked out from the samples alone, never from the encoded file, so
    // they stay the same whatever filter, chunk split or interlacing the file uses.
    const size_t ch = size_t(testkit::pngChannels(p.colourType));
    std::vector<Bytes> rows;
    // The i-th transparent sample takes two bytes, high byte first, at every bit depth: {0x12,
    // 0x34} is 0x1234. The callers below test for an empty `trns` before using it.
    auto trnsSample = [&trns](size_t i) { return uint16_t(trns[2 * i] << 8 | trns[2 * i + 1]); };
    for (uint32_t y = 0; y < p.height; ++y) {
        Bytes row;
        for (uint32_t x = 0; x < p.width; ++x) {
            // Points at the first sample of pixel (x, y). In an RGB picture 19 wide, x = 2 and y =
            // 1 give (19 + 2) * 3 = 63.
            const uint16_t* s = &p.samples[(size_t(y) * p.width + x) * ch];
            // Alpha starts opaque, so only an alpha channel or a tRNS match has to change it.
            uint8_t r, g, b, a = 255;
            switch (p.colourType) {
                case testkit::PngIndexed:
                    r = palette[3 * s[0]], g = palette[3 * s[0] + 1], b = palette[3 * s[0] + 2];
                    // The tRNS list may be shorter than the palette: with {0, 128}, index 0 gets
                    // alpha 0, index 1 gets 128, and higher indices keep 255.
                    if (s[0] < trns.size()) a = trns[s[0]];
                    break;
                case testkit::PngGrey:
                case testkit::PngGreyAlpha:
                    r = g = b = eightBits(s[0], p.bitDepth);
                    // The transparent grey is compared with the raw sample, not the scaled one. At
                    // 16 bits 0x1234 and 0x1235 both show as 0x12, yet only an exact match may
                    // become transparent.
                    if (ch == 2)
                        a = eightBits(s[1], p.bitDepth);
                    else if (!trns.empty() && trnsSample(0) == s[0])
                        a = 0;
                    break;
                default:
                    r = eightBits(s[0], p.bitDepth), g = eightBits(s[1], p.bitDepth),
                    b = eightBits(s[2], p.bitDepth);
                    // A fourth sample is the alpha itself. With three, all of them must match the
                    // named colour at full depth; one equal channel is not enough.
                    if (ch == 4)
                        a = eightBits(s[3], p.bitDepth);
                    else if (!trns.empty() && trnsSample(0) == s[0] && trnsSample(1) == s[1] &&
                             trnsSample(2) == s[2])
                        a = 0;
                    break;
            }
            row.insert(row.end(), {r, g, b, a});
        }
        rows.push_back(row);
    }
    return rows;
}

// The outcome of one read. rowCount is filled even when the rows themselves are not kept, and
// `info` keeps its defaults if the file could not be opened.
struct ReadResult {
    PngError error = PngError::None;
    std::string reason;
    pictures::PngInfo info;
    std::vector<Bytes> rows;  // the rows read before the error, if any
    size_t rowCount = 0;
};

// Opens the file from memory and reads to the last row or the first failure. A failed open skips
// the loop, so its error and reason come back the same way as those of a failed row.
ReadResult readAllOnce(const Bytes& file, const pictures::PngLimits& limits, bool keep,
                       pictures::PngThreads threads) {
    ReadResult out;
    PngReader r = PngReader::open(pictures::memorySource(file), limits, threads);
    if (r.ok()) {
        out.info = r.info();
        Bytes row(r.rowBytes());
        // The height is tested before readRow is called: asking for a row beyond the last is
        // itself an error (Misuse) and would spoil the result of a good file.
        for (uint32_t y = 0; y < r.info().height && r.readRow(row); ++y) {
            ++out.rowCount;
            if (keep) out.rows.push_back(row);
        }
    }
    // Taken after the loop, so that it covers an error met at opening as well as one met at any
    // row.
    out.error = r.error();
    out.reason = r.reason();
    return out;
}

// Reads every row; a test of huge pictures counts them without keeping them. The picture
// is read on the caller's thread and then with read-ahead, and both must agree in every
// row and in the error.
ReadResult readAll(const Bytes& file, const pictures::PngLimits& limits = {}, bool keep = true) {
    // The plain read on the caller's thread is the reference and the one returned; the read-ahead
    // result is only compared with it. Each caller therefore tests both modes, and pays for two
    // full reads in time.
    ReadResult out = readAllOnce(file, limits, keep, pictures::PngThreads::None);
    ReadResult ahead = readAllOnce(file, limits, keep, pictures::PngThreads::ReadAhead);
    EXPECT_EQ(ahead.error, out.error) << "with read-ahead";
    EXPECT_EQ(ahead.reason, out.reason) << "with read-ahead";
    EXPECT_EQ(ahead.rowCount, out.rowCount) << "with read-ahead";
    // With `keep` false both lists are empty and this holds trivially, so the row counts carry the
    // comparison. A plain truth check also keeps a failure from printing every byte of both
    // pictures.
    EXPECT_TRUE(ahead.rows == out.rows) << "with read-ahead";
    return out;
}

// Three bytes per entry, in the order red, green, blue. Entries may repeat, which does no harm
// because the tests compare colours, not indices.
Bytes randomPalette(int entries, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes p;
    for (int i = 0; i < 3 * entries; ++i) p.push_back(uint8_t(rng()));
    return p;
}

struct Format {
    uint8_t type;
    uint8_t depth;
};
// The fifteen pairs of colour type and depth that PNG allows. The tests that loop over them give
// an indexed picture a palette of 1 << depth entries.
const Format EveryFormat[] = {
    {testkit::PngGrey, 1},       {testkit::PngGrey, 2},    {testkit::PngGrey, 4},
    {testkit::PngGrey, 8},       {testkit::PngGrey, 16},   {testkit::PngRgb, 8},
    {testkit::PngRgb, 16},       {testkit::PngIndexed, 1}, {testkit::PngIndexed, 2},
    {testkit::PngIndexed, 4},    {testkit::PngIndexed, 8}, {testkit::PngGreyAlpha, 8},
    {testkit::PngGreyAlpha, 16}, {testkit::PngRgba, 8},    {testkit::PngRgba, 16},
};

std::string formatName(const Format& f, bool interlaced) {
    return "type " + std::to_string(f.type) + " depth " + std::to_string(f.depth) +
           (interlaced ? " interlaced" : "");
}

}  // namespace

// Fifteen formats, interlaced or not, in four sizes make 120 pictures, each read in both threading
// modes and compared with rows computed from its samples.
TEST(PngReader, EveryColourTypeAndDepthReadsToItsRgba) {
    // Odd sizes leave part of the last byte of a row unused and some Adam7 passes empty.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 2}, {13, 11}, {33, 9}};
    // Raised before each picture, so no two cases share their samples; the same number also seeds
    // the palette.
    unsigned seed = 1;
    for (const Format& f : EveryFormat)
        for (bool interlaced : {false, true})
            for (auto [w, h] : sizes) {
                // Serves as both palette size and flag: an indexed picture of depth 2 gets 4
                // entries, so every index its bits can hold is valid, while the other types get 0.
                const int entries = f.type == testkit::PngIndexed ? 1 << f.depth : 0;
                PngPicture p = randomPicture(w, h, f.type, f.depth, ++seed, entries);
                testkit::PngOptions o;
                o.interlaced = interlaced;
                if (entries) o.palette = randomPalette(entries, seed);
                ReadResult got = readAll(testkit::makePng(p, o));
                const std::string what =
                    formatName(f, interlaced) + " " + std::to_string(w) + "x" + std::to_string(h);
                // Stops the whole test, as comparing the rows of a failed read would only add
                // noise.
                ASSERT_EQ(got.error, PngError::None) << what << ": " << got.reason;
                EXPECT_EQ(got.info.width, w) << what;
                EXPECT_EQ(got.info.height, h) << what;
                EXPECT_EQ(got.info.bitDepth, f.depth) << what;
                EXPECT_EQ(got.info.interlaced, interlaced) << what;
                EXPECT_EQ(got.info.indexed, entries > 0) << what;
                // The palette must come back byte for byte as written; for a type that is not
                // indexed it must equal the untouched default of the options.
                EXPECT_EQ(got.info.palette, o.palette) << what;
                EXPECT_EQ(got.rows, expectedRows(p, o.palette, {})) << what;
            }
}

// Both files hold the same samples and palette, so a difference between the rows can only come
// from the interlacing.
TEST(PngReader, InterlacedGivesTheSameRowsAsNotInterlaced) {
    unsigned seed = 100;
    for (const Format& f : EveryFormat) {
        const int entries = f.type == testkit::PngIndexed ? 1 << f.depth : 0;
        PngPicture p = randomPicture(37, 29, f.type, f.depth, ++seed, entries);
        testkit::PngOptions plain, interlaced;
        if (entries) plain.palette = interlaced.palette = randomPalette(entries, seed);
        interlaced.interlaced = true;
        interlaced.idatPieces = 7;  // the passes cross chunk boundaries
        ReadResult a = readAll(testkit::makePng(p, plain)),
                   b = readAll(testkit::makePng(p, interlaced));
        ASSERT_EQ(a.error, PngError::None) << formatName(f, false) << ": " << a.reason;
        ASSERT_EQ(b.error, PngError::None) << formatName(f, true) << ": " << b.reason;
        // This shows only that the two agree. That the values are right is shown by the test
        // above, which compares with the samples.
        EXPECT_EQ(a.rows, b.rows) << formatName(f, true);
    }
}

TEST(PngReader, EveryFilterTypeAndChunkSplitDecodes) {
    PngPicture p = randomPicture(19, 17, testkit::PngRgb, 8, 7);
    // Computed once, since neither the filter nor the number of chunks may change a pixel.
    const std::vector<Bytes> want = expectedRows(p, {}, {});
    // A row is one filter byte and 19 * 3 samples, 58 bytes, and 17 rows make 986. Fifty pieces
    // therefore put chunk boundaries in the middle of rows, where the decoder must carry its state
    // across.
    for (auto filter : {testkit::PngFilter::None, testkit::PngFilter::Sub, testkit::PngFilter::Up,
                        testkit::PngFilter::Average, testkit::PngFilter::Paeth})
        for (size_t pieces : {size_t(1), size_t(3), size_t(50)}) {
            testkit::PngOptions o;
            o.filter = filter;
            o.idatPieces = pieces;
            ReadResult got = readAll(testkit::makePng(p, o));
            ASSERT_EQ(got.error, PngError::None)
                << int(filter) << " " << pieces << ": " << got.reason;
            EXPECT_EQ(got.rows, want) << "filter " << int(filter) << ", " << pieces << " IDAT";
        }
}

TEST(PngReader, TransparencyChunkBecomesAlpha) {
    // Grey and RGB name one transparent colour; an indexed picture gives alpha per entry,
    // entries beyond the list being opaque.
    struct Case {
        Format f;
        Bytes trns;
    };
    // The transparent values are sample 1, sample 0x1234 and the colour (3, 1, 2), each sample in
    // two bytes even at low depths. The indexed case lists alpha for two of its four entries.
    const Case cases[] = {
        {{testkit::PngGrey, 2}, {0, 1}},
        {{testkit::PngGrey, 16}, {0x12, 0x34}},
        {{testkit::PngRgb, 8}, {0, 3, 0, 1, 0, 2}},
        {{testkit::PngIndexed, 2}, {0, 128}},
    };
    unsigned seed = 300;
    for (const Case& c : cases) {
        const int entries = c.f.type == testkit::PngIndexed ? 4 : 0;
        PngPicture p = randomPicture(16, 8, c.f.type, c.f.depth, ++seed, entries);
        // Among 128 random 16-bit samples the transparent value would hardly ever turn up, so one
        // is planted at pixel 5 of the first row.
        if (c.f.depth == 16) p.samples[5] = 0x1234;
        if (c.f.type == testkit::PngRgb) {
            // Keeps each channel within 0..3, which leaves 64 colours for 128 pixels, so that (3,
            // 1, 2) can be expected to occur.
            for (size_t i = 0; i < p.samples.size(); ++i) p.samples[i] %= 4;
        }
        testkit::PngOptions o;
        o.transparency = c.trns;
        if (entries) o.palette = randomPalette(entries, seed);
        ReadResult got = readAll(testkit::makePng(p, o));
        ASSERT_EQ(got.error, PngError::None) << formatName(c.f, false) << ": " << got.reason;
        EXPECT_TRUE(got.info.transparency);
        std::vector<Bytes> want = expectedRows(p, o.palette, c.trns);
        EXPECT_EQ(got.rows, want) << formatName(c.f, false);
        // Guards the test itself: if no expected alpha (every fourth byte, from offset 3) differed
        // from 255, a reader that ignored tRNS would pass too.
        bool someTransparent = false;
        for (const Bytes& row : want)
            for (size_t x = 3; x < row.size(); x += 4) someTransparent |= row[x] != 255;
        EXPECT_TRUE(someTransparent) << "the case shows nothing: " << formatName(c.f, false);
    }
}

TEST(PngReader, ReadsFromAFileInPiecesOfAnySize) {
    // Wider than the file reader's 64 KB of read-ahead, so rows cross its refills.
    PngPicture p = randomPicture(300, 200, testkit::PngRgba, 8, 9);
    testkit::PngOptions o;
    // Level 0 stores the data unpacked, which keeps the file near its raw size: 200 rows of 1 +
    // 300 * 4 bytes are 240200, above the 196608 required below.
    o.compressionLevel = 0;
    Bytes file = testkit::makePng(p, o);
    ASSERT_GT(file.size(), size_t(3 * 65536));
    testkit::TempDir dir;
    // Two stray bytes stand before the signature, so a source that went back to the start of the
    // file would fail at once.
    dir.write("P.PNG", join({Bytes{'x', 'y'}, file}));
    dos::File f = dos::File::open(dir.file("P.PNG"), dos::AccessRead, dos::Create::No);
    ASSERT_TRUE(f.isOpen());
    ASSERT_EQ(f.seek(2, dos::Whence::Start), 2);  // the source starts where the file stands
    PngReader r = PngReader::open(pictures::fileSource(f));
    ASSERT_TRUE(r.ok()) << r.reason();
    std::vector<Bytes> rows;
    Bytes row(r.rowBytes());
    // Follows the reader's own count of rows, so the loop also checks that each successful read
    // moves nextRow on by one until it reaches the height.
    while (r.nextRow() < r.info().height) {
        ASSERT_TRUE(r.readRow(row)) << r.reason();
        rows.push_back(row);
    }
    EXPECT_EQ(rows, expectedRows(p, {}, {}));
    // One read more is refused without touching the row.
    EXPECT_FALSE(r.readRow(row));
    // Calling too often is told apart from a damaged file, even though the picture itself was read
    // without error.
    EXPECT_EQ(r.error(), PngError::Misuse);
}

TEST(PngReader, ASourceThatFailsIsAReadError) {
    Bytes file = testkit::makePng(randomPicture(8, 8, testkit::PngGrey, 8, 3));
    // Lives outside the lambda and is captured by reference, so the count carries over from one
    // call to the next.
    size_t given = 0;
    // Gives what is asked within the first 40 bytes, then fails.
    pictures::ByteSource failing = [&](std::span<uint8_t> out) -> long long {
        // A request that would cross byte 40 fails as a whole. Signature and IHDR take 8 + 25 = 33
        // bytes, so the failure falls just after the header, around the start of the next chunk.
        if (given + out.size() > 40) return -1;
        size_t n = std::min(out.size(), 40 - given);
        std::copy_n(file.begin() + long(given), n, out.begin());
        given += n;
        return (long long)n;
    };
    PngReader r = PngReader::open(failing);
    // Sized by hand for 8 RGBA pixels, because the failure may already strike in open(), and then
    // there is no picture to ask for its row size.
    Bytes row(8 * 4);
    // The test accepts the failure at opening or at any row; it only requires that the loop ends
    // with the source's error and not with that of a short file.
    while (r.ok() && r.readRow(row)) {
    }
    EXPECT_EQ(r.error(), PngError::ReadFailed) << r.reason();
}

namespace {

// A zlib stream of `data` that is flushed but never finished: no last block, no checksum.
Bytes unendedStream(const Bytes& data) {
    // The sync flush pushes out all the input, so every row can still be decoded and only the end
    // of the stream is missing. On failure to start zlib the result is empty.
    z_stream z{};
    if (deflateInit(&z, 6) != Z_OK) return {};
    // Deflate is called just once, so the buffer must hold everything; the extra 1024 bytes cover
    // data that does not shrink and the flush marker.
    Bytes out(data.size() + 1024);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    (void)deflate(&z, Z_SYNC_FLUSH);
    out.resize(size_t(z.total_out));
    // zlib reports a data error when a stream is freed before it was finished. That is the intent
    // here, so the result is not looked at.
    deflateEnd(&z);
    return out;
}

// Writes the claimed length, high byte first, whatever the size of `data`, and adds no CRC. With
// 0x7FFFFFFF and two bytes of data, the file ends long before the chunk does.
Bytes chunkWithLength(uint32_t length, const std::string& type, const Bytes& data) {
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(length >> shift));
    for (char c : type) out.push_back(uint8_t(c));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

TEST(PngReader, DamagedFilesAreRefusedWithAReason) {
    // Five RGB pixels and a filter byte make 16 bytes a row, so the four rows are 64 bytes before
    // compression.
    const PngPicture p = randomPicture(5, 4, testkit::PngRgb, 8, 11);
    const Bytes good = testkit::makePng(p, {});
    // The sound parts are kept apart so that each case can replace or drop one of them. pngChunk
    // is given the altered data, so the cases built with it fail for their content and not for
    // their CRC.
    const Bytes sig = testkit::pngSignature(),
                ihdr = testkit::pngChunk("IHDR",
                                         testkit::pngHeaderData(5, 4, 8, testkit::PngRgb, false)),
                lines = testkit::pngScanLines(p, false, testkit::PngFilter::None),
                idat = testkit::pngChunk("IDAT", testkit::zlibCompress(lines)),
                iend = testkit::pngChunk("IEND", {});
    // Takes its bytes by value, so the good file stays whole for the next case.
    auto flipped = [](Bytes b, size_t at) {
        b[at] ^= 0x10;
        return b;
    };
    auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(n)); };
    Bytes badText = testkit::pngChunk("tEXt", {'C', 0, 'h', 'i'});
    // Offset 9 is the second data byte, after 4 bytes of length and 4 of type. Both of those stay
    // valid, so only the CRC can reveal the change.
    badText[9] ^= 1;
    Bytes longText(5000, 'x');
    // The zero ends a keyword of seven letters, which makes the chunk a proper tEXt whose only
    // fault is its 5000 bytes against a limit of 1000.
    longText[7] = 0;
    Bytes lines2 = lines;
    // Small surplus behind the last row: accepted at the end of this test when the stream is
    // finished, refused in the table when it never ends.
    lines2.resize(lines.size() + 1000, 0);
    Bytes farTooMuch = lines;
    // Eight megabytes of surplus, by contrast, must be refused even though the stream ends
    // properly.
    farTooMuch.resize(lines.size() + (size_t(8) << 20), 0);
    Bytes badAdler = testkit::zlibCompress(lines);
    // The last byte belongs to the Adler-32 checksum. The chunk's CRC is computed afterwards and
    // matches, so only the zlib layer can notice.
    badAdler.back() ^= 1;
    Bytes badLine = lines;
    badLine[0] = 9;  // no such filter type
    pictures::PngLimits smallChunks;
    smallChunks.maxChunkBytes = 1000;

    struct Case {
        const char* what;
        Bytes file;
        PngError error;
        pictures::PngLimits limits = {};
    };
    // The offsets rest on the layout of `good`: signature 0-7, IHDR 8-32 with its CRC from 29,
    // IDAT data from 41, and a 12-byte IEND last. So 45 cuts four bytes into the image data, and
    // size - 16 is the first CRC byte of IDAT. Cutting `lines` to 20 leaves one row and four
    // bytes. The last two cases limit the width to 4 and the height to 3 for a 5 x 4 picture.
    const std::vector<Case> cases = {
        {"empty", {}, PngError::Truncated},
        {"signature only", sig, PngError::Truncated},
        {"not a PNG", flipped(good, 1), PngError::NotPng},
        {"cut in the header", cut(good, 20), PngError::Truncated},
        {"cut after the header", cut(good, 33), PngError::Truncated},
        {"cut in the image data", cut(good, 45), PngError::Truncated},
        {"no IEND", cut(good, good.size() - 12), PngError::Truncated},
        {"IEND without its CRC", cut(good, good.size() - 4), PngError::Truncated},
        {"IEND cut in its CRC", cut(good, good.size() - 1), PngError::Truncated},
        {"bad CRC in IHDR", flipped(good, 29), PngError::BadCrc},
        {"bad CRC in IDAT", flipped(good, good.size() - 16), PngError::BadCrc},
        {"bad CRC in IEND", flipped(good, good.size() - 1), PngError::BadCrc},
        {"bad CRC in an ancillary chunk", join({sig, ihdr, badText, idat, iend}), PngError::BadCrc},
        {"zero width",
         join({sig, testkit::pngChunk("IHDR", testkit::pngHeaderData(0, 4, 8, 2, false)), idat,
               iend}),
         PngError::BadHeader},
        {"depth 3",
         join({sig, testkit::pngChunk("IHDR", testkit::pngHeaderData(5, 4, 3, 0, false)), idat,
               iend}),
         PngError::BadHeader},
        {"no IHDR", join({sig, idat, iend}), PngError::BadHeader},
        {"indexed without a palette",
         join({sig, testkit::pngChunk("IHDR", testkit::pngHeaderData(5, 4, 8, 3, false)), idat,
               iend}),
         PngError::BadChunk},
        {"too little image data",
         join({sig, ihdr, testkit::pngChunk("IDAT", testkit::zlibCompress(cut(lines, 20))), iend}),
         PngError::BadImageData},
        {"bad zlib checksum", join({sig, ihdr, testkit::pngChunk("IDAT", badAdler), iend}),
         PngError::BadImageData},
        {"unknown filter type",
         join({sig, ihdr, testkit::pngChunk("IDAT", testkit::zlibCompress(badLine)), iend}),
         PngError::BadImageData},
        {"a zlib stream that never ends",
         join({sig, ihdr, testkit::pngChunk("IDAT", unendedStream(lines)), iend}),
         PngError::BadImageData},
        {"a zlib stream that never ends, with more data",
         join({sig, ihdr, testkit::pngChunk("IDAT", unendedStream(lines2)), iend}),
         PngError::BadImageData},
        {"image data far beyond the last row",
         join({sig, ihdr, testkit::pngChunk("IDAT", testkit::zlibCompress(farTooMuch)), iend}),
         PngError::BadImageData},
        {"a huge text chunk over a few bytes",
         join({sig, ihdr, chunkWithLength(0x7FFFFFFF, "tEXt", {'a', 0})}), PngError::Truncated},
        {"a huge unknown chunk over a few bytes",
         join({sig, ihdr, chunkWithLength(0x7FFFFFFF, "quUx", {1, 2})}), PngError::Truncated},
        {"a huge IDAT over a few bytes",
         join({sig, ihdr, chunkWithLength(0x7FFFFFFF, "IDAT", {0x78, 0x9C})}), PngError::Truncated},
        {"a chunk longer than PNG allows",
         join({sig, ihdr, chunkWithLength(0x80000000, "tEXt", {'a', 0})}), PngError::BadChunk},
        {"a text chunk beyond the limit",
         join({sig, ihdr, testkit::pngChunk("tEXt", longText), idat, iend}), PngError::TooLarge,
         smallChunks},
        {"wider than the limit", good, PngError::TooLarge,
         pictures::PngLimits{4, 100, 1 << 20, 1 << 20}},
        {"taller than the limit", good, PngError::TooLarge,
         pictures::PngLimits{100, 3, 1 << 20, 1 << 20}},
    };
    for (const Case& c : cases) {
        ReadResult got = readAll(c.file, c.limits);
        EXPECT_EQ(got.error, c.error) << c.what << ": " << got.reason;
        EXPECT_FALSE(got.reason.empty()) << c.what;
        // This holds even where only the tail is bad, such as a missing IEND or a wrong checksum.
        // The reader must therefore check what follows the image data before it hands out the last
        // row.
        EXPECT_LT(got.rows.size(), size_t(4)) << c.what << ": every row was given";
    }
    // Data beyond IEND, and image data beyond the last row in a stream that does end, are
    // harmless and ignored.
    EXPECT_EQ(readAll(join({good, Bytes(10, 1)})).error, PngError::None);
    EXPECT_EQ(
        readAll(join({sig, ihdr, testkit::pngChunk("IDAT", testkit::zlibCompress(lines2)), iend}))
            .error,
        PngError::None);
}

TEST(PngReader, DecompressionBombsStopWhereTheDataEnds) {
    // 65535 x 65535 claimed, a few bytes given: refused at once, nothing of the claimed size
    // held. An interlaced one is beyond what the reader holds and refused before decoding.
    const Bytes sig = testkit::pngSignature(), iend = testkit::pngChunk("IEND", {});
    // A hundred bytes are not even one row here: RGBA at 8 bits needs 1 + 65535 * 4 = 262141.
    const Bytes fewBytes = testkit::pngChunk("IDAT", testkit::zlibCompress(Bytes(100, 0)));
    // 8 MB of zeros pack into about 8 KB: rows are decoded until the stream ends.
    const Bytes manyZeros =
        testkit::pngChunk("IDAT", testkit::zlibCompress(Bytes(size_t(8) << 20, 0), 9));
    struct Case {
        const char* what;
        Bytes file;
        PngError error;
    };
    // Takes the colour type before the depth, the other way round from pngHeaderData.
    auto header = [](uint8_t type, uint8_t depth, bool interlaced) {
        return testkit::pngChunk("IHDR",
                                 testkit::pngHeaderData(65535, 65535, depth, type, interlaced));
    };
    // Eight megabytes hold 32 whole RGBA rows of 262141 bytes, or 1023 rows of 8193 bytes at 1-bit
    // grey, so those two cases decode real rows before the data runs out.
    const Case cases[] = {
        {"RGBA", join({sig, header(6, 8, false), fewBytes, iend}), PngError::BadImageData},
        {"RGBA 16", join({sig, header(6, 16, false), fewBytes, iend}), PngError::BadImageData},
        {"RGBA, 8 MB of rows", join({sig, header(6, 8, false), manyZeros, iend}),
         PngError::BadImageData},
        {"grey 1, 8 MB of rows", join({sig, header(0, 1, false), manyZeros, iend}),
         PngError::BadImageData},
        {"interlaced", join({sig, header(6, 8, true), fewBytes, iend}), PngError::TooLarge},
        {"no data at all", join({sig, header(6, 8, false), iend}), PngError::BadChunk},
    };
    for (const Case& c : cases) {
        auto start = std::chrono::steady_clock::now();
        // The rows are counted but not kept; otherwise the test's own copies would weigh on time
        // and memory.
        ReadResult got = readAll(c.file, {}, false);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(got.error, c.error) << c.what << ": " << got.reason;
        EXPECT_LT(seconds, 20.0) << c.what;
        EXPECT_LT(got.rowCount, size_t(65535)) << c.what;
    }
    // An interlaced picture within the bound, but with almost no data, is refused without
    // making room for all its rows first.
    const Bytes small =
        join({sig, testkit::pngChunk("IHDR", testkit::pngHeaderData(8000, 8000, 8, 6, true)),
              fewBytes, iend});
    // 8000 * 8000 * 4 is 256 million bytes, which the default limits admit, so the error must be
    // about the missing data and not about the size.
    EXPECT_EQ(readAll(small).error, PngError::BadImageData);
    // The same again in a child process, to see how far its memory grows: far below the
    // 17 GB claimed, and below the 256 MB of the interlaced one.
    const long growth = peak_memory::growthKilobytes([&] {
        // A failed expectation inside the child does not reach this process, so the errors were
        // checked above and the results are dropped here.
        for (const Case& c : cases) (void)readAll(c.file, {}, false);
        (void)readAll(small, {}, false);
    });
    // A growth of -1 means that the child gave no report, and would otherwise pass the upper
    // bound.
    ASSERT_GE(growth, 0);
    EXPECT_LT(growth, 100 * 1024) << "KB more at the peak";
}

TEST(PngReader, AFileReadTwiceGivesACensusAndThenItsRows) {
    // The way a converter keeps a picture's own colours: a first pass over the file counts
    // them, a second one from the start maps each row onto them.
    std::mt19937 rng(21);
    PngPicture p{40, 30, testkit::PngRgb, 8, {}};
    const uint16_t levels[] = {0, 60, 255};
    for (size_t i = 0; i < size_t(40) * 30; ++i) {
        // Read as base-3 digits, lowest first: c = 7 gives levels 1, 2, 0 and so the colour (60,
        // 255, 0). As c stays below 12, blue is only ever 0 or 60.
        size_t c = rng() % 12;  // 12 of the 27 colours the levels can make
        p.samples.insert(p.samples.end(), {levels[c % 3], levels[c / 3 % 3], levels[c / 9]});
    }
    testkit::TempDir dir;
    dir.write("TWICE.PNG", testkit::makePng(p));
    dos::File f = dos::File::open(dir.file("TWICE.PNG"), dos::AccessRead, dos::Create::No);
    ASSERT_TRUE(f.isOpen());
    // Declared outside the block because it must outlive the first reader; the second pass needs
    // its palette.
    pictures::ColourCensus census;
    {
        PngReader r = PngReader::open(pictures::fileSource(f));
        Bytes row(r.rowBytes());
        while (r.ok() && r.nextRow() < r.info().height) {
            ASSERT_TRUE(r.readRow(row)) << r.reason();
            census.addRow(row);
        }
    }
    ASSERT_TRUE(census.fits());
    EXPECT_EQ(census.count(), 12);
    // A file source starts where the file stands, and the first pass has moved it, so without this
    // the second reader would not find the signature.
    ASSERT_EQ(f.seek(0, dos::Whence::Start), 0);
    PngReader r = PngReader::open(pictures::fileSource(f));
    auto reducer = pictures::ColourReducer::make(40, census.palette(), census.count(),
                                                 pictures::Reduction::Nearest);
    ASSERT_TRUE(reducer);
    Bytes row(r.rowBytes()), indices(40);
    for (uint32_t y = 0; y < 30; ++y) {
        ASSERT_TRUE(r.readRow(row)) << r.reason();
        reducer->reduceRow(row, indices);
        // The palette holds every colour of the picture, so the nearest entry must be the exact
        // one and no tolerance is needed. Palette entries are 3 bytes apart and row pixels 4;
        // alpha is not compared.
        for (uint32_t x = 0; x < 40; ++x)
            for (size_t c = 0; c < 3; ++c)
                ASSERT_EQ(census.palette()[3 * indices[x] + c], row[4 * x + c]) << x << "," << y;
    }
}

TEST(PngReader, MemoryStaysAFewRowsForAnyHeight) {
    // 2000 x 20000 is 160 MB as RGBA; read row by row it needs a few rows of it.
    PngPicture p{2000, 20000, testkit::PngGrey, 1, {}};
    p.samples.resize(size_t(2000) * 20000);
    // i / 2000 is the row number, so rows 0, 3, 6 and so on are all ones and the others all zeros.
    for (size_t i = 0; i < p.samples.size(); ++i) p.samples[i] = uint16_t(i / 2000 % 3 == 0);
    // Built before the child is forked, so the packed file is not part of the measured growth.
    const Bytes file = testkit::makePng(p);
    p.samples = {};
    const long growth = peak_memory::growthKilobytes([&] {
        // The row count is checked in the child, since a read that stopped early would use little
        // memory and look like a success.
        if (readAll(file, {}, false).rowCount != 20000) _exit(1);  // no report: the test fails
    });
    ASSERT_GE(growth, 0);
    // A row is 8000 bytes as RGBA, so 8 MB is roughly a thousand rows out of 20000, and it has to
    // cover the read-ahead mode as well.
    EXPECT_LT(growth, 8 * 1024) << "KB more at the peak";
}

namespace {

// Tries the import itself: Python ends with a nonzero code when the module cannot be loaded.
bool havePillow() {
    return testkit::runProgram("/usr/bin/python3", {"-c", "import PIL.Image"}).exitCode == 0;
}

}  // namespace

TEST(PngReader, ReadsWhatPillowWritesAsPillowReadsIt) {
    if (!havePillow()) GTEST_SKIP() << "Pillow for /usr/bin/python3 is not installed";
    // Pillow writes random pictures of each kind it can, and the RGBA it reads back from
    // them (for 16-bit grey, the high byte: Pillow's own conversion clips instead).
    const char* script = R"(import os, random, sys
from PIL import Image
random.seed(5)
folder = sys.argv[1]
w, h = 23, 17
def noise(mode, n):
    return Image.frombytes(mode, (w, h), bytes(random.randrange(256) for _ in range(w * h * n)))
rgb = noise('RGB', 3)
pictures = {
    'MONO': (noise('L', 1).convert('1', dither=Image.Dither.NONE), {}),
    'GREY': (noise('L', 1), {}),
    'GREYA': (noise('LA', 2), {}),
    'RGB': (rgb, {}),
    'RGBA': (noise('RGBA', 4), {}),
    'P4': (rgb.quantize(16), {'bits': 4}),
    'P8': (rgb.quantize(200), {}),
    'PTRNS': (rgb.quantize(16), {'transparency': 3}),
    'GREY16': (Image.frombytes('I;16', (w, h), bytes(random.randrange(256) for _ in range(2 * w * h))), {}),
}
for name, (im, options) in pictures.items():
    im.save(os.path.join(folder, name + '.PNG'), **options)
    back = Image.open(os.path.join(folder, name + '.PNG'))
    if name == 'GREY16':
        rgba = bytes(c for v in back.getdata() for c in (v >> 8, v >> 8, v >> 8, 255))
    else:
        rgba = back.convert('RGBA').tobytes()
    open(os.path.join(folder, name + '.RGBA'), 'wb').write(rgba)
)";
    testkit::TempDir dir;
    // With -c, Python hands the first argument after the script over as sys.argv[1], which is the
    // folder to write to.
    testkit::RunResult made = testkit::runProgram("/usr/bin/python3", {"-c", script, dir.path()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // These names must match the keys in the script. PTRNS is the one saved with a transparent
    // palette index, so it covers tRNS as another program writes it.
    for (const char* name :
         {"MONO", "GREY", "GREYA", "RGB", "RGBA", "P4", "P8", "PTRNS", "GREY16"}) {
        ReadResult got = readAll(dir.read(std::string(name) + ".PNG"));
        ASSERT_EQ(got.error, PngError::None) << name << ": " << got.reason;
        // Pillow's tobytes() gives the rows one after another without gaps, 23 * 17 * 4 = 1564
        // bytes, so the rows read here are joined the same way.
        Bytes flat;
        for (const Bytes& row : got.rows) flat.insert(flat.end(), row.begin(), row.end());
        EXPECT_EQ(flat, dir.read(std::string(name) + ".RGBA")) << name;
        // Relies on the naming: the three palette pictures, and no others, start with P. A new
        // picture in the script has to keep to that.
        EXPECT_EQ(got.info.indexed, name[0] == 'P') << name;
    }
}
