// The bulk PCX run reader against the byte-at-a-time one, at every vector level, on data
// that puts each kind of token at every place around the 64-byte windows the wide forms
// decode, and on a seeded random sweep of photo-like and flat run data.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dos/buffered_file.h"
#include "pictures/pcx.h"
#include "pictures/tests/pcx_fixtures.h"
#include "pictures/vector_level.h"
#include "testkit/bytes.h"
#include "testkit/fault_guard.h"
#include "testkit/temp_dir.h"

using pcx_fixtures::vectorLevels;
using pictures::PcxRunReader;
using testkit::ByteBuilder;
using testkit::Bytes;
using testkit::hex;

namespace {

// n plain bytes (all below 0xC0), from `seed` on.
Bytes plainBytes(size_t n, unsigned seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((seed + 7 * i) % 0xC0);
    return b;
}

// Every byte the data decodes to, by next().
Bytes byNext(const Bytes& data) {
    dos::BufferedReader source(data);
    PcxRunReader r(source);
    Bytes out;
    for (int v; (v = r.next()) >= 0;) out.push_back(uint8_t(v));
    return out;
}

constexpr uint8_t Guard = 0x5A;
constexpr size_t GuardBytes = 64;  // a wide store reaches at most 63 bytes past its output

// Reads all that `data` decodes to by read(), in pieces of the sizes `piece` gives in turn,
// each followed by guard bytes that must stay as they are. Then one more byte must be
// refused.
template <class Piece>
void expectReadMatches(const Bytes& data, Piece piece) {
    const Bytes want = byNext(data);
    dos::BufferedReader source(data);
    PcxRunReader r(source);
    Bytes got(want.size() + GuardBytes, Guard);
    for (size_t at = 0; at < want.size();) {
        const size_t n = std::min(piece(), want.size() - at);
        ASSERT_TRUE(r.read(got.data() + at, n)) << "at " << at << ", " << n;
        for (size_t i = at + n; i < at + n + GuardBytes; ++i)
            ASSERT_EQ(got[i], Guard)
                << "written " << i - at - n << " bytes past a read of " << n << " at " << at;
        at += n;
    }
    got.resize(want.size());
    if (got != want) {
        ASSERT_EQ(hex(got), hex(want));
    }
    uint8_t extra = Guard;
    EXPECT_FALSE(r.read(&extra, 1));
}

// All in one read, then in pieces of a few fixed sizes: odd ones that split runs, and
// those of scan lines.
void expectAllReadsMatch(const Bytes& data) {
    expectReadMatches(data, [] { return size_t(1) << 30; });
    for (size_t size : {1, 2, 3, 7, 63, 64, 65, 127, 500, 2000}) {
        SCOPED_TRACE(size);
        expectReadMatches(data, [size] { return size; });
    }
}

ByteBuilder tokens(std::initializer_list<uint8_t> v) {
    ByteBuilder b;
    b.bytes(v);
    return b;
}

}  // namespace

// Each kind of token after every number of plain bytes from 0 to 200, so that it lies at
// every place of a window, its count byte at a window's last byte included, and before as
// many plain bytes again.
TEST(PcxRunReaderWide, EveryTokenAtEveryPlaceOfAWindow) {
    const std::pair<const char*, Bytes> kinds[] = {
        {"no copies", tokens({0xC0, 0x77})},
        {"one low byte", tokens({0xC1, 0x21})},
        {"one high byte", tokens({0xC1, 0xE4})},
        {"two copies", tokens({0xC2, 0xFE})},
        {"three copies", tokens({0xC3, 0x10})},
        {"the longest run", tokens({0xFF, 0xC0})},
        {"runs of one, two and none in turn",
         tokens({0xC1, 0xC1, 0xC2, 0x05, 0xC0, 0xFF, 0xC2, 0xC2, 0xC1, 0x00})},
        {"a long run among short ones", tokens({0xC2, 0xD1, 0xE0, 0xD2, 0xC1, 0xD3})},
    };
    for (pictures::VectorLevel level : vectorLevels()) {
        const pictures::ScopedVectorLevel use(level);
        SCOPED_TRACE(pictures::vectorLevelName(level));
        for (const auto& [name, token] : kinds) {
            SCOPED_TRACE(name);
            for (size_t lead = 0; lead <= 200; ++lead) {
                SCOPED_TRACE(lead);
                ByteBuilder data;
                data.bytes(plainBytes(lead)).bytes(token).bytes(plainBytes(lead + 70, 3));
                expectReadMatches(data, [] { return size_t(1) << 30; });
                // Reads that end inside the token's run and right after it.
                for (size_t size : {lead + 1, lead + 2, lead + 40})
                    expectReadMatches(data, [size] { return size; });
            }
        }
    }
}

// Whole pictures' worth of one kind of data each.
TEST(PcxRunReaderWide, StretchesOfOneKindOfData) {
    auto cycle = [](std::initializer_list<uint8_t> unit, size_t times) {
        ByteBuilder b;
        for (size_t i = 0; i < times; ++i) b.bytes(unit);
        return Bytes(b.get());
    };
    Bytes highOnes;  // every byte 0xC0 and above, so each has a count byte
    for (size_t i = 0; i < 700; ++i)
        highOnes.insert(highOnes.end(), {0xC1, uint8_t(0xC0 + i % 64)});
    const std::pair<const char*, Bytes> cases[] = {
        {"plain bytes only", plainBytes(3000)},
        {"high bytes one by one", highOnes},
        {"runs of two", cycle({0xC2, 0x31, 0xC2, 0xF0}, 400)},
        {"runs of no copies", cycle({0xC0, 0x31, 0x08, 0xC0, 0xF0}, 300)},
        {"the longest runs, a flat picture", cycle({0xFF, 0x00, 0xFF, 0xFF}, 300)},
        {"long runs between plain bytes", cycle({0xE5, 0x44, 0x01, 0x02, 0xFF, 0x45, 0x03}, 300)},
        {"photo-like grain",
         cycle({0x10, 0xC1, 0xC8, 0x11, 0xC2, 0x12, 0x13, 0xC1, 0xFA, 0x14, 0x15, 0xC3, 0x16, 0x17},
               250)},
    };
    for (pictures::VectorLevel level : vectorLevels()) {
        const pictures::ScopedVectorLevel use(level);
        SCOPED_TRACE(pictures::vectorLevelName(level));
        for (const auto& [name, data] : cases) {
            SCOPED_TRACE(name);
            expectAllReadsMatch(data);
        }
    }
}

// Scan lines of four plane lines read one by one, where runs cross from one plane line into
// the next and from one scan line into the next.
TEST(PcxRunReaderWide, RunsCrossingPlaneLinesAndScanLines) {
    constexpr size_t Bpl = 150, Scan = 4 * Bpl;
    ByteBuilder data;
    for (int line = 0; line < 4; ++line) {
        // 148 plain bytes, then a run of 5 over the plane line's end (2 + 3), and so on:
        // after three plane lines a run of 63 crosses into the next scan line.
        data.bytes(plainBytes(Bpl - 2, unsigned(line)));
        data.bytes({0xC5, 0xD7});
        data.bytes(plainBytes(Bpl - 5, 9));
        data.bytes({0xC4, 0x20});
        data.bytes(plainBytes(Bpl - 6, 2));
        data.bytes({0xC2, 0xC2});
        data.bytes(plainBytes(Bpl - 60, 4));
        data.bytes({0xFF, 0x66});
    }
    for (pictures::VectorLevel level : vectorLevels()) {
        const pictures::ScopedVectorLevel use(level);
        SCOPED_TRACE(pictures::vectorLevelName(level));
        expectReadMatches(data, [] { return Scan; });
        expectReadMatches(data, [] { return Bpl; });
    }
}

// Data that ends inside a token: the bytes before it read, the rest is refused, and no
// read writes past what it asked for.
TEST(PcxRunReaderWide, DataEndingInsideAToken) {
    for (pictures::VectorLevel level : vectorLevels()) {
        const pictures::ScopedVectorLevel use(level);
        SCOPED_TRACE(pictures::vectorLevelName(level));
        for (size_t lead : {0, 1, 62, 63, 64, 127, 128, 129, 300}) {
            SCOPED_TRACE(lead);
            for (uint8_t count : {uint8_t(0xC0), uint8_t(0xC1), uint8_t(0xC2), uint8_t(0xFF)}) {
                Bytes data = plainBytes(lead);
                data.push_back(count);
                expectAllReadsMatch(data);
                Bytes out(lead + 1 + GuardBytes, Guard);
                dos::BufferedReader source(data);
                PcxRunReader r(source);
                EXPECT_FALSE(r.read(out.data(), lead + 1));
                EXPECT_EQ(Bytes(out.begin(), out.begin() + long(lead)), plainBytes(lead));
                EXPECT_EQ(Bytes(out.begin() + long(lead) + 1, out.end()), Bytes(GuardBytes, Guard));
            }
        }
    }
}

// Random run data of every mix, from grain to flat, read whole and in random pieces.
TEST(PcxRunReaderWide, RandomRunDataMatchesTheByteRule) {
    std::mt19937 rng(1819);
    for (pictures::VectorLevel level : vectorLevels()) {
        const pictures::ScopedVectorLevel use(level);
        SCOPED_TRACE(pictures::vectorLevelName(level));
        for (int round = 0; round < 300; ++round) {
            SCOPED_TRACE(round);
            // Chances (in 16ths) of a counted token, and of its count being above two.
            const unsigned counted = rng() % 17, longer = rng() % 17;
            Bytes data;
            const size_t tokens = rng() % 700;
            for (size_t t = 0; t < tokens; ++t) {
                if (rng() % 16 >= counted) {
                    data.push_back(uint8_t(rng() % 0xC0));
                    continue;
                }
                const uint8_t count =
                    rng() % 16 < longer ? uint8_t(0xC3 + rng() % 61) : uint8_t(0xC0 + rng() % 3);
                data.push_back(count);
                data.push_back(uint8_t(rng()));
            }
            if (rng() % 4 == 0) data.push_back(uint8_t(0xC0 + rng() % 64));  // cut short
            expectReadMatches(data, [] { return size_t(1) << 30; });
            std::mt19937 pieces{unsigned(round)};
            expectReadMatches(data, [&pieces] { return size_t(1 + pieces() % 300); });
        }
    }
}

namespace {

// Reads all that `data` decodes to by readWithRuns(), in pieces of the sizes `piece` gives,
// and checks each piece against next(): every run lies in its piece, holds minLength bytes
// or more, follows the one before, and has its first three and last two bytes stored; all
// other bytes are stored, and nothing is written past the piece. Returns the runs' bytes.
template <class Piece>
size_t expectRunsMatch(const Bytes& data, size_t minLength, Piece piece) {
    const Bytes want = byNext(data);
    dos::BufferedReader source(data);
    PcxRunReader r(source);
    size_t inRuns = 0;
    for (size_t at = 0; at < want.size();) {
        const size_t n = std::min(piece(), want.size() - at);
        Bytes got(n + GuardBytes, Guard);
        std::vector<pictures::LineRepeat> runs;
        EXPECT_TRUE(r.readWithRuns(got.data(), n, minLength, runs)) << "at " << at << ", " << n;
        for (size_t i = n; i < got.size(); ++i)
            EXPECT_EQ(got[i], Guard) << "written past a read of " << n << " at " << at;
        size_t end = 0;
        for (const pictures::LineRepeat& run : runs) {
            EXPECT_GE(run.start, end);
            EXPECT_GE(run.length, minLength);
            EXPECT_LE(run.start + run.length, n);
            if (run.start < end || run.length < minLength || run.start + run.length > n)
                return inRuns;
            for (size_t i : {run.start, run.start + 1, run.start + 2, run.start + run.length - 2,
                             run.start + run.length - 1})
                EXPECT_EQ(got[i], run.value);
            std::fill_n(got.begin() + long(run.start), run.length, run.value);
            end = run.start + run.length;
            inRuns += run.length;
        }
        got.resize(n);
        const Bytes expected(want.begin() + long(at), want.begin() + long(at + n));
        if (got != expected) {
            EXPECT_EQ(hex(got), hex(expected)) << "at " << at;
            return inRuns;
        }
        at += n;
    }
    uint8_t extra = Guard;
    std::vector<pictures::LineRepeat> runs;
    EXPECT_FALSE(r.readWithRuns(&extra, 1, minLength, runs));
    return inRuns;
}

}  // namespace

// Flat data (the longest runs, one value for a long stretch, breaks of plain bytes and short
// runs between), grain, and mixes of both: the runs read apart and the bytes stored give
// what next() gives, however the reads cut the data, at every vector level.
TEST(PcxRunReaderWide, RunsReadApartMatchTheByteRule) {
    std::mt19937 rng(6464);
    for (pictures::VectorLevel level : vectorLevels()) {
        const pictures::ScopedVectorLevel use(level);
        SCOPED_TRACE(pictures::vectorLevelName(level));
        for (int round = 0; round < 200; ++round) {
            SCOPED_TRACE(round);
            Bytes data;
            const size_t stretches = 1 + rng() % 40;
            const unsigned grain = rng() % 3;  // 0: flat only, 2: mostly grain
            for (size_t t = 0; t < stretches; ++t) {
                if (rng() % 3 < grain) {
                    for (size_t i = rng() % 300; i > 0; --i) {
                        const uint8_t v = uint8_t(rng());
                        if (v >= 0xC0 || rng() % 5 == 0) data.push_back(uint8_t(0xC1 + rng() % 4));
                        data.push_back(v);
                    }
                    continue;
                }
                // A stretch of one value: the longest runs, sometimes a shorter one among
                // them or a plain byte of the same value after them.
                const uint8_t v = rng() % 4 == 0 ? uint8_t(0xC0 + rng() % 64) : uint8_t(rng() % 8);
                for (size_t i = rng() % 30; i > 0; --i) {
                    data.push_back(rng() % 8 == 0 ? uint8_t(0xC0 + rng() % 64) : uint8_t(0xFF));
                    data.push_back(v);
                }
                if (v < 0xC0 && rng() % 3 == 0) data.push_back(v);
                // A break of a different byte.
                data.push_back(uint8_t(0xC1 + rng() % 2));
                data.push_back(uint8_t(v + 1 + rng() % 5));
            }
            if (rng() % 5 == 0) data.push_back(0xC7);  // cut short
            const size_t minLength = rng() % 2 ? 16 : 64;
            expectRunsMatch(data, minLength, [] { return size_t(1) << 30; });
            std::mt19937 pieces{unsigned(round)};
            expectRunsMatch(data, minLength, [&pieces] { return size_t(1 + pieces() % 9000); });
        }
    }
}

// The runs of a flat stretch come out as one, however they are cut into tokens, and a run
// that crosses the end of a read carries on into the next.
TEST(PcxRunReaderWide, FlatStretchesComeAsRuns) {
    for (pictures::VectorLevel level : vectorLevels()) {
        const pictures::ScopedVectorLevel use(level);
        SCOPED_TRACE(pictures::vectorLevelName(level));
        ByteBuilder data;
        for (int i = 0; i < 200; ++i) data.bytes({0xFF, 0x00});             // 12600 bytes of 0
        data.bytes({0xC5, 0x00, 0xC1, 0x07});                               // 5 more, then a break
        for (int i = 0; i < 20; ++i) data.bytes({0xFE, 0xE0, 0xC1, 0xE0});  // 1260 of 0xE0
        const Bytes& bytes = data.get();
        dos::BufferedReader source(bytes);
        PcxRunReader r(source);
        Bytes row(8000);
        std::vector<pictures::LineRepeat> runs;
        ASSERT_TRUE(r.readWithRuns(row.data(), row.size(), 64, runs));
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].start, 0u);
        EXPECT_EQ(runs[0].length, 8000u);
        EXPECT_EQ(runs[0].value, 0x00);
        runs.clear();
        Bytes rest(12600 + 5 + 1 + 1260 - 8000);
        ASSERT_TRUE(r.readWithRuns(rest.data(), rest.size(), 64, runs));
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].start, 0u);
        EXPECT_EQ(runs[0].length, 4605u);
        EXPECT_EQ(rest[4605], 0x07);
        // After a break the next bytes are decoded whole, a piece of 64 at first.
        EXPECT_LE(runs[1].start, 4606u + 64 + 63);
        EXPECT_EQ(runs[1].start + runs[1].length, rest.size());
        EXPECT_EQ(runs[1].value, 0xE0);
        expectRunsMatch(bytes, 64, [] { return size_t(1000); });
    }
}

// From a file read in 64 KB pieces: a plain byte, a count byte and its data byte split
// between two pieces, in the middle of flat stretches.
TEST(PcxRunReaderWide, RunsReadApartAcrossThePiecesOfAFile) {
    testkit::FaultsCleared faults;
    testkit::TempDir dir;
    for (size_t split : {0, 1}) {
        SCOPED_TRACE(split);
        // Longest runs of 0, then a plain byte that is the first of the second piece, or
        // whose count byte after it is the last of the first piece.
        Bytes data;
        while (data.size() + 2 <= dos::BufferedChunk - 2 * split)
            data.insert(data.end(), {0xFF, 0x00});
        data.insert(data.end(), {0x06, 0xC9, 0x00, 0xC1, 0xD0});
        for (int i = 0; i < 40; ++i) data.insert(data.end(), {0xFF, 0x00});
        data.insert(data.end(), {0xE0, 0x00, 0x07});
        dir.write("FLAT.PCX", data);
        const Bytes want = byNext(data);
        for (pictures::VectorLevel level : vectorLevels()) {
            const pictures::ScopedVectorLevel use(level);
            SCOPED_TRACE(pictures::vectorLevelName(level));
            dos::File f = dos::File::open(dir.file("FLAT.PCX"), dos::AccessRead, dos::Create::No);
            ASSERT_TRUE(f.isOpen());
            dos::BufferedReader source(f, (long long)data.size());
            PcxRunReader r(source);
            Bytes got(want.size());
            std::vector<pictures::LineRepeat> runs;
            ASSERT_TRUE(r.readWithRuns(got.data(), got.size(), 64, runs));
            for (const pictures::LineRepeat& run : runs)
                std::fill_n(got.begin() + long(run.start), run.length, run.value);
            EXPECT_EQ(got, want);
            EXPECT_GE(runs.size(), 2u);
            uint8_t extra;
            EXPECT_FALSE(r.readWithRuns(&extra, 1, 64, runs));
        }
    }
}

// Longest runs in every number up to 20 after each kind of opening token, ended by each kind
// of break (a plain byte, short runs of another byte, a run of no copies, more short tokens
// than a break takes one by one, the data's end), read whole and in pieces that end at
// every byte around a run's end: the runs and bytes give what next() gives.
TEST(PcxRunReaderWide, LongestRunsAndBreaksMatchTheByteRule) {
    const std::vector<std::vector<uint8_t>> openings = {
        {}, {0x03}, {0xC1, 0x03}, {0xE0, 0x03}, {0xFF, 0x03}, {0xC2, 0x03, 0x03}};
    const std::vector<std::vector<uint8_t>> breaks = {
        {},
        {0x07},
        {0x03},
        {0xC2, 0x07},
        {0xC0, 0x07},
        {0xC1, 0xD0, 0x07},
        {0x07, 0xC2, 0x09, 0x03},
        {0x07, 0x08, 0x07, 0x08, 0x07, 0x08, 0x07, 0x08, 0x07, 0x08, 0x07},
    };
    for (pictures::VectorLevel level : vectorLevels()) {
        const pictures::ScopedVectorLevel use(level);
        SCOPED_TRACE(pictures::vectorLevelName(level));
        for (size_t o = 0; o < openings.size(); ++o) {
            for (size_t b = 0; b < breaks.size(); ++b) {
                for (size_t longest = 0; longest <= 20; ++longest) {
                    SCOPED_TRACE(testing::Message() << "opening " << o << ", break " << b
                                                    << ", longest runs " << longest);
                    Bytes data(openings[o].begin(), openings[o].end());
                    for (size_t i = 0; i < longest; ++i) data.insert(data.end(), {0xFF, 0x03});
                    data.insert(data.end(), breaks[b].begin(), breaks[b].end());
                    for (size_t i = 0; i < 9; ++i) data.insert(data.end(), {0xFF, 0x03});
                    for (size_t i = 0; i < longest; ++i) data.insert(data.end(), {0xFF, 0xE0});
                    expectRunsMatch(data, 16, [] { return size_t(1) << 30; });
                    for (size_t size : {62, 63, 64, 65, 125, 126, 127, 505}) {
                        SCOPED_TRACE(size);
                        expectRunsMatch(data, 16, [size] { return size; });
                    }
                }
            }
        }
    }
}

// Longest runs of one byte in numbers around multiples of the eight the reader compares at
// once (up to a hundred), then a token that differs from them in its count byte, its value
// byte or both, or the data's end (inside a token too), read whole and in pieces that end
// at, before and after the 15th to 33rd run: the runs and bytes give what next() gives.
TEST(PcxRunReaderWide, LongestRunsAcrossWindowsMatchTheByteRule) {
    const std::vector<std::vector<uint8_t>> stops = {
        {},           {0xFF},       {0xFF, 0x04},
        {0xFE, 0x03}, {0xC0, 0x03}, {0x03},
        {0x3F, 0x03}, {0x04, 0x05}, {0xE0, 0x03, 0xFF, 0x03},
    };
    const size_t counts[] = {0,  1,  7,  8,  9,  15, 16, 17, 31, 32, 33,
                             47, 48, 49, 63, 64, 65, 95, 96, 97, 100};
    for (pictures::VectorLevel level : vectorLevels()) {
        const pictures::ScopedVectorLevel use(level);
        SCOPED_TRACE(pictures::vectorLevelName(level));
        for (size_t st = 0; st < stops.size(); ++st) {
            for (size_t count : counts) {
                SCOPED_TRACE(testing::Message() << "stop " << st << ", longest runs " << count);
                // A plain byte first, so that the runs start at an odd place.
                Bytes data = {0x07, 0xC5, 0x03};
                for (size_t i = 0; i < count; ++i) data.insert(data.end(), {0xFF, 0x03});
                data.insert(data.end(), stops[st].begin(), stops[st].end());
                expectRunsMatch(data, 16, [] { return size_t(1) << 30; });
                for (size_t runs : {15, 16, 17, 31, 32, 33}) {
                    for (size_t size : {6 + 63 * runs - 1, 6 + 63 * runs, 6 + 63 * runs + 1}) {
                        SCOPED_TRACE(size);
                        expectRunsMatch(data, 16, [size] { return size; });
                    }
                }
            }
        }
    }
}

// The break of a token or two between two long runs ends the one run and starts the next
// right after it.
TEST(PcxRunReaderWide, ShortBreaksSplitRunsWhereTheyLie) {
    for (pictures::VectorLevel level : vectorLevels()) {
        const pictures::ScopedVectorLevel use(level);
        SCOPED_TRACE(pictures::vectorLevelName(level));
        ByteBuilder data;
        for (int i = 0; i < 10; ++i) data.bytes({0xFF, 0x00});  // 630 of 0
        data.bytes({0x1F, 0xC2, 0xFE});                         // a plain byte and 2 of 0xFE
        for (int i = 0; i < 10; ++i) data.bytes({0xFF, 0xFE});  // 630 more of 0xFE
        const Bytes& bytes = data.get();
        dos::BufferedReader source(bytes);
        PcxRunReader r(source);
        Bytes row(630 + 1 + 2 + 630);
        std::vector<pictures::LineRepeat> runs;
        ASSERT_TRUE(r.readWithRuns(row.data(), row.size(), 64, runs));
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].start, 0u);
        EXPECT_EQ(runs[0].length, 630u);
        EXPECT_EQ(runs[0].value, 0x00);
        EXPECT_EQ(row[630], 0x1F);
        EXPECT_EQ(runs[1].start, 631u);
        EXPECT_EQ(runs[1].length, 632u);
        EXPECT_EQ(runs[1].value, 0xFE);
    }
}
