// The PNG writer: each kind of file it writes reads back to the same pixels through our
// reader and through Pillow, row by row as it was given; a sink that fails stops it.
#include "pictures/png_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <random>

#include "dos/fault.h"
#include "peak_memory.h"
#include "pictures/png_reader.h"
#include "testkit/fault_guard.h"
#include "testkit/png_builder.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using pictures::PngKind;
using pictures::PngWriter;
using testkit::Bytes;

namespace {

// A picture to write: the rows as the writer takes them and the RGBA a reader must see.
struct Sample {
    PngKind kind;
    uint32_t width, height;
    std::array<uint8_t, 48> palette{};
    std::vector<Bytes> rows;
    std::vector<Bytes> rgba;
};

// Draws from a seeded mt19937, so a given seed yields the same picture on each run. The packed row
// and the expected RGBA are built side by side from the same draws, so the expected pixels owe
// nothing to the writer or the reader under test.
Sample makeSample(PngKind kind, uint32_t width, uint32_t height, unsigned seed) {
    std::mt19937 rng(seed);
    Sample s{kind, width, height, {}, {}, {}};
    for (uint8_t& b : s.palette) b = uint8_t(rng());
    for (uint32_t y = 0; y < height; ++y) {
        // The row must start as zeros, since the two packed kinds only OR their bits in; unused
        // bits at the end of the last byte therefore stay 0.
        Bytes row(pictures::pngRowBytes(kind, width), 0), rgba;
        for (uint32_t x = 0; x < width; ++x) {
            switch (kind) {
                case PngKind::Grey1: {
                    bool white = rng() & 1;
                    // The leftmost pixel sits in the highest bit: x = 9 lands in byte 1 as 0x80 >>
                    // 1 = 0x40.
                    if (white) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                    uint8_t v = white ? 255 : 0;
                    rgba.insert(rgba.end(), {v, v, v, 255});
                    break;
                }
                case PngKind::Indexed4: {
                    uint8_t i = uint8_t(rng() % 16);
                    // Even pixels take the high half of the byte, so the indexes 5 and then 10
                    // give 0x5A.
                    row[x / 2] |= uint8_t(x % 2 == 0 ? i << 4 : i);
                    // Palette entries are three bytes with no alpha, so the pixel is opaque; index
                    // 15 reads bytes 45 to 47, the last of the 48.
                    rgba.insert(rgba.end(), {s.palette[3 * i], s.palette[3 * i + 1],
                                             s.palette[3 * i + 2], 255});
                    break;
                }
                case PngKind::Rgba8:
                    for (int c = 0; c < 4; ++c) row[4 * x + c] = uint8_t(rng());
                    // Alpha is random as well, so partly transparent pixels must come back with
                    // their colours unchanged.
                    rgba.insert(rgba.end(), row.begin() + 4 * x, row.begin() + 4 * x + 4);
                    break;
            }
        }
        s.rows.push_back(row);
        s.rgba.push_back(rgba);
    }
    return s;
}

// Writes the whole sample into memory. Failed steps are recorded without stopping, so the bytes so
// far still come back. The out-of-memory test compares this result with a file written without
// naming a level, so 6 has to give the same bytes as the writer's own default.
Bytes writePng(const Sample& s, int level = 6) {
    Bytes out;
    PngWriter w = PngWriter::start(
        [&out](std::span<const uint8_t> b) {
            out.insert(out.end(), b.begin(), b.end());
            return true;
        },
        s.kind, s.width, s.height, s.palette, level);
    EXPECT_TRUE(w.ok()) << w.reason();
    for (const Bytes& row : s.rows) EXPECT_TRUE(w.writeRow(row)) << w.reason();
    EXPECT_TRUE(w.finished());
    return out;
}

// A file that does not open gives no rows, which then differ from the expected ones. `info` is
// filled once the file has opened, before any row is read.
std::vector<Bytes> readBack(const Bytes& file, pictures::PngInfo* info = nullptr) {
    pictures::PngReader r = pictures::PngReader::open(pictures::memorySource(file));
    std::vector<Bytes> rows;
    EXPECT_TRUE(r.ok()) << r.reason();
    if (!r.ok()) return rows;
    if (info) *info = r.info();
    Bytes row(r.rowBytes());
    for (uint32_t y = 0; y < r.info().height; ++y) {
        EXPECT_TRUE(r.readRow(row)) << r.reason();
        // push_back copies the row, so the one buffer can be reused for the next.
        rows.push_back(row);
    }
    return rows;
}

bool havePillow() {
    return testkit::runProgram("/usr/bin/python3", {"-c", "import PIL.Image"}).exitCode == 0;
}

// Pillow's view of a PNG file: the mode and every pixel as RGBA.
struct PillowView {
    std::string mode;
    Bytes rgba;
};
// The mode comes back on standard output and the pixels through pixels.raw, opened as binary so
// that no text conversion touches them. With -c, sys.argv[0] is "-c" itself, so the two paths are
// argv[1] and argv[2]. Each call overwrites pixels.raw.
PillowView readWithPillow(const testkit::TempDir& dir, const std::string& name) {
    // The paths are arguments, so folders with spaces or quotes in their names are safe.
    const char* script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "sys.stdout.write(im.mode + '\\n')\n"
        "sys.stdout.flush()\n"
        "open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())\n";
    testkit::RunResult r = testkit::runProgram(
        "/usr/bin/python3", {"-c", script, dir.file(name), dir.file("pixels.raw")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    PillowView v;
    v.mode = r.out.substr(0, r.out.find('\n'));
    v.rgba = dir.read("pixels.raw");
    return v;
}

// Pillow's tobytes gives the picture as one run, top row first with no gaps, so rows are joined
// the same way before comparing.
Bytes flat(const std::vector<Bytes>& rows) {
    Bytes out;
    for (const Bytes& r : rows) out.insert(out.end(), r.begin(), r.end());
    return out;
}

const char* kindName(PngKind k) {
    return k == PngKind::Grey1 ? "grey 1" : k == PngKind::Indexed4 ? "indexed 4" : "RGBA 8";
}

}  // namespace

// The sizes cover partly used last bytes as well as full ones: 9 pixels take 2 bytes in grey with
// 7 bits spare, and 5 bytes in indexed with half a byte spare, while 640 fills its bytes exactly.
TEST(PngWriter, EveryKindReadsBackToTheSamePixels) {
    unsigned seed = 1;
    for (PngKind kind : {PngKind::Grey1, PngKind::Indexed4, PngKind::Rgba8})
        for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {9, 3}, {640, 17}}) {
            Sample s = makeSample(kind, w, h, ++seed);
            pictures::PngInfo info;
            EXPECT_EQ(readBack(writePng(s), &info), s.rgba)
                << kindName(kind) << " " << w << "x" << h;
            EXPECT_EQ(info.width, w);
            EXPECT_EQ(info.height, h);
            EXPECT_EQ(info.indexed, kind == PngKind::Indexed4);
            EXPECT_EQ(info.bitDepth, kind == PngKind::Grey1      ? 1
                                     : kind == PngKind::Indexed4 ? 4
                                                                 : 8);
            if (kind == PngKind::Indexed4) {
                EXPECT_EQ(info.palette, Bytes(s.palette.begin(), s.palette.end()));
            }
        }
}

TEST(PngWriter, CompressionLevelChangesTheSizeNotThePixels) {
    // A smooth picture, which zlib can pack.
    Sample s{PngKind::Rgba8, 200, 50, {}, {}, {}};
    for (uint32_t y = 0; y < s.height; ++y) {
        Bytes row(4 * s.width);
        // x counts bytes, not pixels, and the product wraps at 256: x = 300, y = 2 gives 600,
        // stored as 88. Row 0 is all zeros and row 1 counts up, patterns that repeat and so
        // compress well.
        for (size_t x = 0; x < row.size(); ++x) row[x] = uint8_t(x * y);
        s.rows.push_back(row);
        // RGBA rows are already in the form the reader returns, so the same bytes serve as the
        // expected pixels.
        s.rgba.push_back(row);
    }
    // zlib's level 0 stores the data without compressing it and 9 tries hardest, so the sizes must
    // differ if the level reaches zlib at all.
    Bytes stored = writePng(s, 0), packed = writePng(s, 9);
    EXPECT_GT(stored.size(), packed.size());
    EXPECT_EQ(readBack(stored), s.rgba);
    EXPECT_EQ(readBack(packed), s.rgba);
}

TEST(PngWriter, PillowReadsWhatWeWrite) {
    if (!havePillow()) GTEST_SKIP() << "Pillow for /usr/bin/python3 is not installed";
    testkit::TempDir dir;
    const std::string folder = "a folder with 'quotes' and spaces";
    ASSERT_EQ(::mkdir(dir.file(folder).c_str(), 0700), 0);
    unsigned seed = 50;
    // 37 is odd, so both packed kinds end in a partly used byte: 5 bytes with 3 bits spare for
    // grey, 19 bytes with half a byte spare for indexed.
    for (PngKind kind : {PngKind::Grey1, PngKind::Indexed4, PngKind::Rgba8}) {
        Sample s = makeSample(kind, 37, 21, ++seed);
        const std::string name = folder + "/OUT.PNG";
        dir.write(name, writePng(s));
        PillowView v = readWithPillow(dir, name);
        // The mode shows that the file really has the kind asked for; matching pixels alone would
        // also pass if everything were written as RGBA.
        EXPECT_EQ(v.mode, kind == PngKind::Grey1      ? "1"
                          : kind == PngKind::Indexed4 ? "P"
                                                      : "RGBA")
            << kindName(kind);
        EXPECT_EQ(v.rgba, flat(s.rgba)) << kindName(kind);
        EXPECT_EQ(flat(readBack(dir.read(name))), v.rgba) << kindName(kind);
    }
}

TEST(PngWriter, FailuresAreReportedAndFinal) {
    // Random RGBA hardly compresses, so these 360,000 bytes overrun the sink's small allowance
    // long before the last row.
    Sample s = makeSample(PngKind::Rgba8, 300, 300, 9);
    // A sink that takes a few bytes and then refuses: the row that needed it fails, and so
    // does every later one.
    size_t taken = 0;
    PngWriter w = PngWriter::start(
        [&taken](std::span<const uint8_t> b) {
            // The count is tested before the new bytes are added, so the call that crosses 100 is
            // still taken: at 90, a block of 50 makes 140 and the next call is refused.
            if (taken > 100) return false;
            taken += b.size();
            return true;
        },
        s.kind, s.width, s.height);
    // The sink may already be called inside start, so a failure there counts too.
    bool failed = !w.ok();
    for (const Bytes& row : s.rows)
        if (!w.writeRow(row)) {
            failed = true;
            break;
        }
    EXPECT_TRUE(failed);
    EXPECT_EQ(w.error(), pictures::PngWriteError::WriteFailed) << w.reason();
    // The row has the right length, so only the remembered failure can make the writer refuse it.
    EXPECT_FALSE(w.writeRow(s.rows[0]));
    EXPECT_FALSE(w.finished());

    auto sink = [](std::span<const uint8_t>) { return true; };
    EXPECT_EQ(PngWriter::start(sink, PngKind::Grey1, 0, 5).error(),
              pictures::PngWriteError::BadSize);
    // PNG sizes stop at 2^31 - 1, and 0x80000000 is one more.
    EXPECT_EQ(PngWriter::start(sink, PngKind::Grey1, 5, 0x80000000u).error(),
              pictures::PngWriteError::BadSize);
    PngWriter one = PngWriter::start(sink, PngKind::Grey1, 9, 1);
    ASSERT_TRUE(one.ok());
    EXPECT_FALSE(one.writeRow(Bytes(1)));  // 9 pixels need 2 bytes
    EXPECT_EQ(one.error(), pictures::PngWriteError::Misuse);
    PngWriter two = PngWriter::start(sink, PngKind::Grey1, 8, 1);
    ASSERT_TRUE(two.writeRow(Bytes(1)));
    EXPECT_TRUE(two.finished());
    EXPECT_FALSE(two.writeRow(Bytes(1)));  // one row too many
}

TEST(PngWriter, MemoryStaysAFewRowsForAnyHeight) {
    // 4000 x 12000 at 4 bits is 24 MB of rows, and about as many bytes of file for rows
    // that do not compress; the writer holds a few rows of them.
    const long growth = peak_memory::growthKilobytes([&] {
        // Random bytes do not compress, so a writer that kept its output would show up as clearly
        // as one that kept its rows.
        std::mt19937 rng(3);
        PngWriter w = PngWriter::start([](std::span<const uint8_t>) { return true; },
                                       PngKind::Indexed4, 4000, 12000);
        // Two pixels share a byte, so 4000 pixels take 2000 bytes.
        Bytes row(2000);
        for (uint32_t y = 0; y < 12000; ++y) {
            for (uint8_t& b : row) b = uint8_t(rng());
            if (!w.writeRow(row)) _exit(1);  // no report: the test fails
        }
    });
    ASSERT_GE(growth, 0);
    // 8 MB is a third of the 24 MB of rows, which leaves room for zlib's own buffers but not for
    // the whole picture.
    EXPECT_LT(growth, 8 * 1024) << "KB more at the peak";
}

TEST(PngFiles, RunningOutOfMemoryAnywhereIsReportedAsSuch) {
    // Each allocation of the reader, the writer, the library and zlib fails in turn: every
    // one is reported as running out of memory, and the next run goes further. The
    // interlaced copy adds the rows the reader holds.
    Sample s = makeSample(PngKind::Indexed4, 33, 20, 77);
    // Written before any fault is set, so it can serve as the reference for the run that succeeds.
    const Bytes file = writePng(s);
    testkit::PngPicture p{33, 20, testkit::PngRgb, 8, std::vector<uint16_t>(33 * 20 * 3, 9)};
    testkit::PngOptions interlace;
    interlace.interlaced = true;
    const Bytes interlaced = testkit::makePng(p, interlace);
    auto readAll = [](const Bytes& f) {
        pictures::PngReader r = pictures::PngReader::open(pictures::memorySource(f));
        // With a failed open the buffer is empty and the loop is skipped, so info() and rowBytes()
        // are used only on a good reader.
        Bytes row(r.ok() ? r.rowBytes() : 0);
        while (r.ok() && r.nextRow() < r.info().height)
            if (!r.readRow(row)) break;
        EXPECT_TRUE(r.ok() || r.error() == pictures::PngError::NoMemory) << r.reason();
        return r.ok();
    };
    int failures = 0;
    for (long nth = 1;; ++nth) {
        testkit::FaultsCleared faults;
        // Set once for each turn, so the count runs on through both reads and then the write.
        dos::fault::failAllocationNth(nth);
        bool read = readAll(file);
        // readAll stands first in the && so that the interlaced file is read even when the plain
        // one has failed.
        read = readAll(interlaced) && read;
        Bytes out;
        PngWriter w = PngWriter::start(
            [&out](std::span<const uint8_t> b) {
                out.insert(out.end(), b.begin(), b.end());
                return true;
            },
            s.kind, s.width, s.height, s.palette);
        for (const Bytes& srow : s.rows)
            if (!w.writeRow(srow)) break;
        EXPECT_TRUE(w.ok() || w.error() == pictures::PngWriteError::NoMemory)
            << nth << ": " << w.reason();
        // Read and write both succeeding means that the nth allocation was never reached, so a
        // full run needs at most nth - 1 and the search is over.
        if (read && w.finished()) {
            EXPECT_EQ(out, file) << "after " << nth - 1 << " allocations";
            break;
        }
        ++failures;
        // Bounds the loop, which otherwise ends only on a complete success.
        ASSERT_LT(nth, 1000) << "the allocations never end";
    }
    // If the faults never took effect, the first turn would succeed and the test would pass
    // without having tried anything.
    EXPECT_GT(failures, 10) << "too few allocations were met";
}
