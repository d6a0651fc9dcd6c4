// The PCX run reader on data that ends too early, at every vector level, in memory and
// from a file whose 64 KB pieces split a run.
#include <gtest/gtest.h>

#include "dos/buffered_file.h"
#include "pictures/pcx.h"
#include "pictures/vector_level.h"
#include "testkit/fault_guard.h"
#include "testkit/temp_dir.h"

using pictures::PcxRunReader;
using testkit::Bytes;

namespace {

constexpr pictures::VectorLevel AllLevels[] = {
    pictures::VectorLevel::Portable, pictures::VectorLevel::Sse2, pictures::VectorLevel::Avx2,
    pictures::VectorLevel::Avx512};

Bytes plain(size_t n, uint8_t start = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((start + i * 5) % 0xC0);
    return b;
}
Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    Bytes data;
    size_t ask;      // bytes read in one piece
    size_t decoded;  // bytes the data holds
};

const Case Cases[] = {
    {"no data", {}, 1, 0},
    {"a lone count byte", {0xC5}, 1, 0},
    {"a count byte after plain bytes", join(plain(3), {0xC5}), 4, 3},
    {"a run shorter than asked", {0xC3, 0x41}, 4, 3},
    {"runs of no copies only", {0xC0, 0x11, 0xC0, 0x22}, 1, 0},
    {"plain bytes one short of a wide read", plain(99), 100, 99},
    {"a count byte at the end of a wide read", join(plain(200), {0xFF}), 201, 200},
    {"long runs one short", {0xFF, 1, 0xFF, 2, 0xFE, 3}, 63 + 63 + 63, 63 + 63 + 62},
    {"a wide read ending in runs of no copies", join(plain(70), {0xC0, 9, 0xC0, 9}), 71, 70},
};

}  // namespace

TEST(PcxRunReaderBadInput, DataEndingEarlyIsRefusedByEveryForm) {
    for (pictures::VectorLevel level : AllLevels) {
        pictures::ScopedVectorLevel guard(level);
        SCOPED_TRACE(pictures::vectorLevelName(guard.level()));
        for (const Case& c : Cases) {
            SCOPED_TRACE(c.name);
            // Byte by byte: the decoded bytes, then the end, which stays.
            dos::BufferedReader s1(c.data);
            PcxRunReader r1(s1);
            size_t got = 0;
            while (r1.next() >= 0) ++got;
            EXPECT_EQ(got, c.decoded);
            EXPECT_EQ(r1.next(), -1);
            // In one piece: refused; what the data holds still reads.
            Bytes out(c.ask);
            dos::BufferedReader s2(c.data);
            PcxRunReader r2(s2);
            EXPECT_FALSE(r2.read(out.data(), out.size()));
            dos::BufferedReader s3(c.data);
            PcxRunReader r3(s3);
            EXPECT_TRUE(r3.read(out.data(), c.decoded));
            uint8_t extra;
            EXPECT_FALSE(r3.read(&extra, 1));
        }
    }
}

// A count byte that is the last of one 64 KB piece of the file and its data byte the first
// of the next, and a file that ends inside a run's pair.
TEST(PcxRunReaderBadInput, RunsSplitBetweenPiecesOfAFile) {
    testkit::FaultsCleared faults;
    testkit::TempDir dir;
    Bytes data = plain(dos::BufferedChunk - 1);
    data.push_back(0xC4);
    data.push_back(0x33);  // four 0x33, the pair split between the pieces
    data.push_back(0xC2);  // a count byte the file ends after
    dir.write("RUNS.PCX", data);
    for (pictures::VectorLevel level : AllLevels) {
        pictures::ScopedVectorLevel guard(level);
        SCOPED_TRACE(pictures::vectorLevelName(guard.level()));
        dos::File f = dos::File::open(dir.file("RUNS.PCX"), dos::AccessRead, dos::Create::No);
        ASSERT_TRUE(f.isOpen());
        dos::BufferedReader source(f, (long long)data.size());
        PcxRunReader r(source);
        Bytes out(dos::BufferedChunk - 1 + 4);
        ASSERT_TRUE(r.read(out.data(), out.size()));
        EXPECT_EQ(Bytes(out.begin(), out.end() - 4), plain(dos::BufferedChunk - 1));
        EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0x33));
        uint8_t extra;
        EXPECT_FALSE(r.read(&extra, 1));
        EXPECT_FALSE(source.readError());
    }
}
