// The fuzz mutators keep their promises: bytes that do not parse become a well-formed file
// (a PNG whose chunks, CRCs and scan lines are right; an icon the painter reads at the
// size it claims), and every run coding of the icon mutator decodes to the rows it coded.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "fuzz/mutators/icon_mutation.h"
#include "fuzz/mutators/png_mutation.h"
#include "geosfmt/pack_bits.h"
#include "pxmoor/icon.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Walks a PNG independently of the mutator: the signature, chunks whose lengths end at
// the end of the file and whose CRCs match, IHDR first, IEND last. Gives the chunks.
std::vector<std::pair<std::string, Bytes>> wellFormedChunks(const Bytes& png) {
    std::vector<std::pair<std::string, Bytes>> chunks;
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(png.size() >= 8 && std::equal(sig, sig + 8, png.begin()));
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t n = be32(png, at);
        EXPECT_LE(at + 12 + n, png.size());
        if (at + 12 + n > png.size()) return chunks;
        const uint32_t crc = uint32_t(crc32(0, &png[at + 4], 4 + n));
        EXPECT_EQ(crc, be32(png, at + 8 + n)) << "chunk " << chunks.size();
        chunks.emplace_back(std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                            Bytes(png.begin() + long(at) + 8, png.begin() + long(at + 8 + n)));
        at += 12 + n;
    }
    EXPECT_EQ(at, png.size());
    EXPECT_FALSE(chunks.empty());
    if (!chunks.empty()) {
        EXPECT_EQ(chunks.front().first, "IHDR");
        EXPECT_EQ(chunks.back().first, "IEND");
    }
    return chunks;
}

TEST(PngMutation, BytesThatDoNotParseBecomeAWellFormedPicture) {
    std::mt19937 gen(7);
    for (unsigned seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE(seed);
        Bytes input(gen() % 40);
        for (uint8_t& b : input) b = uint8_t(gen());
        pngmut::Rng rng(seed);
        const Bytes png = pngmut::pngFromBytes(rng, input.data(), input.size());
        const auto chunks = wellFormedChunks(png);
        ASSERT_GE(chunks.size(), 3u);
        const Bytes& ihdr = chunks.front().second;
        ASSERT_EQ(ihdr.size(), 13u);
        pngmut::Header h{be32(ihdr, 0), be32(ihdr, 4), ihdr[8], ihdr[9],
                         ihdr[10],      ihdr[11],      ihdr[12]};
        EXPECT_GE(h.width, 1u);
        EXPECT_GE(h.height, 1u);
        EXPECT_EQ(h.colourType == 3, chunks[1].first == "PLTE");
        Bytes z;
        for (const auto& [type, data] : chunks)
            if (type == "IDAT") z.insert(z.end(), data.begin(), data.end());
        // Exactly the header's scan lines, each led by a valid filter byte.
        uLongf n = uLongf(pngmut::scanBytes(h));
        Bytes lines(n + 1);
        ASSERT_EQ(uncompress(lines.data(), &n, z.data(), uLong(z.size())), Z_OK);
        ASSERT_EQ(n, pngmut::scanBytes(h));
        size_t at = 0;
        for (const pngmut::Pass& p : pngmut::passesOf(h))
            for (uint64_t y = 0; y < p.lines; ++y, at += pngmut::lineBytes(h, p.width))
                EXPECT_LE(lines[at], 4);
    }
}

// Changes one byte, as a stand-in for libFuzzer's byte mutations.
size_t flipOne(uint8_t* data, size_t size, size_t) {
    if (size) data[size / 2] ^= 0x41;
    return size;
}

TEST(PngMutation, MutatedFilesMostlyKeepTheirChunksWhole) {
    // Mutations leave the chunk structure sound unless they break it on purpose (a wrong
    // CRC, bytes after IEND, plain byte mutation), which only a few of them do.
    pngmut::Rng start(1);
    Bytes png = pngmut::pngFromBytes(start, nullptr, 0);
    int whole = 0, runs = 400;
    for (int i = 0; i < runs; ++i) {
        pngmut::Rng rng{unsigned(i)};
        Bytes out = pngmut::mutatePng(rng, flipOne, png.data(), png.size(), 4096);
        std::optional<pngmut::PngFile> f = pngmut::parsePng(out.data(), out.size());
        bool ok = f && f->trailing.empty();
        for (size_t k = 0; ok && k < f->chunks.size(); ++k) ok = !f->chunks[k].badCrc;
        whole += ok;
        if (f && i % 3 == 0) png = out;  // walk on from some of them
    }
    EXPECT_GT(whole, runs * 6 / 10);
}

TEST(IconMutation, EveryRunCodingDecodesToItsRows) {
    std::mt19937 gen(3);
    for (int round = 0; round < 200; ++round) {
        Bytes rows(gen() % 600);
        const uint8_t spread = uint8_t(1 + gen() % 4);  // few values give long runs
        for (uint8_t& b : rows) b = uint8_t(gen() % spread);
        for (uint32_t coding = 0; coding < 4; ++coding) {
            SCOPED_TRACE(testing::Message() << "round " << round << " coding " << coding);
            iconmut::Rng rng{unsigned(round)};
            const Bytes packed = iconmut::pack(rng, rows, coding);
            geosfmt::PackBitsReader reader(true);
            reader.setSource(packed, 0);
            Bytes back;
            for (size_t i = 0; i < rows.size(); ++i) back.push_back(reader.next());
            EXPECT_FALSE(reader.failed());
            EXPECT_EQ(back, rows);
            EXPECT_EQ(reader.position(), packed.size()) << "bytes left over";
        }
    }
}

TEST(IconMutation, BytesThatDoNotParseBecomeAnIconOfTheirPixels) {
    std::mt19937 gen(5);
    for (unsigned seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE(seed);
        Bytes input(gen() % 12);  // shorter than any stored icon's header
        for (uint8_t& b : input) b = uint8_t(gen());
        iconmut::Rng rng(seed);
        const Bytes stored = iconmut::mutateIcon(rng, flipOne, input.data(), input.size(), 4096);
        ASSERT_GE(stored.size(), iconmut::HeaderBytes);
        const pxmoor::Icon icon = pxmoor::Icon::fromData(stored);
        EXPECT_GE(icon.width(), 1);
        EXPECT_GE(icon.height(), 1);
        EXPECT_EQ(icon.headerWidth(), icon.width());
        EXPECT_EQ(icon.headerHeight(), icon.height());
        EXPECT_EQ(icon.bitmap().format(), icon.kind() == 0x46 ? 0x11 : 0x00);
        // The element size covers the bitmap header and the stream up to the end marker.
        const size_t elementSize = size_t(stored[6] | stored[7] << 8);
        EXPECT_EQ(elementSize + 5 + 3 + 3, stored.size());
    }
}

}  // namespace
