#include "dos/buffered_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dos/fault.h"
#include "testkit/fault_guard.h"
#include "testkit/temp_dir.h"

using dos::BufferedChunk;
using dos::BufferedRead;
using dos::BufferedReader;
using dos::BufferedWriter;
using dos::DosError;
using dos::File;
namespace fault = dos::fault;

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes whose value tells their position, so a misplaced piece shows.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + (i >> 8));
    return b;
}

class BufferedFileTest : public ::testing::Test {
  protected:
    File openRead(const Bytes& contents) {
        dir.write("IN.DAT", contents);
        return File::open(dir.file("IN.DAT"), dos::AccessRead, dos::Create::No);
    }
    File openWrite() {
        return File::open(dir.file("OUT.DAT"), dos::AccessReadWrite, dos::Create::Truncate);
    }
    // Every byte next() gives until it gives -1.
    static Bytes drain(BufferedReader& r) {
        Bytes out;
        for (int c; (c = r.next()) >= 0;) out.push_back(uint8_t(c));
        return out;
    }

    testkit::FaultsCleared faults;
    testkit::TempDir dir;
};

}  // namespace

// In order: from the file's position, up to the limit or the file's end, a read per 64 KB.
TEST_F(BufferedFileTest, InOrderReadsTheLimitFromThePosition) {
    const Bytes data = pattern(3 * BufferedChunk + 100);
    struct Case {
        const char* name;
        long long start, limit;
        size_t expect;  // bytes given
        long reads;     // system calls
    } cases[] = {
        {"whole file", 0, (long long)data.size(), data.size(), 4},
        {"from the middle", 1000, 5000, 5000, 1},
        {"exactly a chunk", 0, (long long)BufferedChunk, BufferedChunk, 1},
        {"limit past the end", 10, (long long)data.size() * 2, data.size() - 10, 5},
        {"no limit", 0, 0, 0, 0},
        {"negative limit", 0, -5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f = openRead(data);
        ASSERT_EQ(f.seek(c.start, dos::Whence::Start), c.start);
        fault::reset();
        BufferedReader r(f, c.limit);
        Bytes got = drain(r);
        EXPECT_EQ(got, Bytes(data.begin() + c.start, data.begin() + c.start + long(c.expect)));
        EXPECT_EQ(fault::count(fault::Op::Read), c.reads);
        EXPECT_FALSE(r.readError());
        EXPECT_EQ(r.next(), -1);  // stays at its end
    }
}

TEST_F(BufferedFileTest, InOrderTakesSeveralBytesAtATime) {
    const Bytes data = pattern(BufferedChunk + 10);
    File f = openRead(data);
    BufferedReader r(f, (long long)data.size());
    ASSERT_EQ(r.next(), data[0]);
    EXPECT_EQ(r.bufferedSize(), BufferedChunk - 1);
    EXPECT_EQ(r.buffered()[0], data[1]);
    r.skip(BufferedChunk - 1);
    EXPECT_EQ(r.bufferedSize(), 0u);
    EXPECT_EQ(drain(r), Bytes(data.begin() + long(BufferedChunk), data.end()));
}

TEST_F(BufferedFileTest, InOrderOverMemoryReadsNoFile) {
    const Bytes data = pattern(1000);
    BufferedReader r{std::span<const uint8_t>(data)};
    EXPECT_EQ(drain(r), data);
    EXPECT_FALSE(r.readError());
    BufferedReader empty{std::span<const uint8_t>()};
    EXPECT_EQ(empty.next(), -1);
    EXPECT_EQ(fault::count(fault::Op::Read), 0);
}

// A failed read, or no memory for the buffer, ends the bytes and is remembered: no read is
// tried after it.
TEST_F(BufferedFileTest, InOrderFailureEndsTheBytes) {
    const Bytes data = pattern(2 * BufferedChunk);
    {
        File f = openRead(data);
        fault::failNth(fault::Op::Read, 2, DosError::IoError);
        BufferedReader r(f, (long long)data.size());
        EXPECT_EQ(drain(r), Bytes(data.begin(), data.begin() + long(BufferedChunk)));
        EXPECT_TRUE(r.readError());
        EXPECT_EQ(r.next(), -1);
        EXPECT_EQ(fault::count(fault::Op::Read), 2);
    }
    {
        fault::reset();
        File f = openRead(data);
        fault::failAllocationNth(1);
        BufferedReader r(f, (long long)data.size());
        EXPECT_EQ(r.next(), -1);
        EXPECT_TRUE(r.readError());
        EXPECT_EQ(fault::count(fault::Op::Read), 0);
    }
}

// By position: pieces read in file order cost one read per 64 KB and no seek after the
// first; a piece that runs past the buffer keeps the bytes already read.
TEST_F(BufferedFileTest, ByPositionInFileOrderReadsEachByteOnce) {
    const Bytes data = pattern(5 * BufferedChunk + 333);
    File f = openRead(data);
    fault::reset();
    BufferedReader r(data.size());
    uint64_t at = 0;
    size_t piece = 1;
    while (at < data.size()) {
        size_t n = std::min<uint64_t>(piece, data.size() - at);
        Bytes out(n);
        ASSERT_EQ(r.readAt(f, at, out), BufferedRead::Ok) << at;
        ASSERT_EQ(out, Bytes(data.begin() + long(at), data.begin() + long(at + n))) << at;
        at += n;
        piece = piece * 3 % 4093 + 1;
    }
    EXPECT_EQ(fault::count(fault::Op::Seek), 1);
    EXPECT_EQ(fault::count(fault::Op::Read), 6);
}

TEST_F(BufferedFileTest, ByPositionOutOfOrder) {
    const Bytes data = pattern(3 * BufferedChunk);
    File f = openRead(data);
    BufferedReader r(data.size());
    struct Case {
        uint64_t at;
        size_t n;
        long seeks, reads;  // system calls for this piece
    } cases[] = {
        {100, 50, 1, 1},                      // first piece: seek and fill
        {10, 20, 1, 1},                       // before the buffer: seek again
        {20, 30, 0, 0},                       // inside it
        {BufferedChunk + 5, 10, 0, 1},        // runs past its end: the rest is read on
        {BufferedChunk + 5, 10, 0, 0},        // the same piece again
        {2 * BufferedChunk + 5, 10, 0, 1},    // starts at its end
        {3 * BufferedChunk - 10, 10, 0, 0},   // the file's end was read, no further
        {5, 10, 1, 1},                        // back to the start
        {2 * BufferedChunk + 100, 10, 1, 1},  // a gap after the buffer: seek
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        fault::reset();
        Bytes out(c.n);
        ASSERT_EQ(r.readAt(f, c.at, out), BufferedRead::Ok);
        EXPECT_EQ(out, Bytes(data.begin() + long(c.at), data.begin() + long(c.at + c.n)));
        EXPECT_EQ(fault::count(fault::Op::Seek), c.seeks);
        EXPECT_EQ(fault::count(fault::Op::Read), c.reads);
    }
}

// A piece larger than a chunk is read whole.
TEST_F(BufferedFileTest, ByPositionPieceLargerThanAChunk) {
    const Bytes data = pattern(3 * BufferedChunk);
    File f = openRead(data);
    BufferedReader r(data.size());
    Bytes out(2 * BufferedChunk + 1);
    ASSERT_EQ(r.readAt(f, 7, out), BufferedRead::Ok);
    EXPECT_EQ(out, Bytes(data.begin() + 7, data.begin() + 7 + long(out.size())));
}

TEST_F(BufferedFileTest, ByPositionFailures) {
    const Bytes data = pattern(BufferedChunk);
    struct Case {
        const char* name;
        void (*arm)();
        uint64_t length;  // the length the reader is told
        BufferedRead expect;
    } cases[] = {
        {"failed seek", [] { fault::failNth(fault::Op::Seek, 1, DosError::IoError); }, data.size(),
         BufferedRead::IoError},
        {"failed read", [] { fault::failNth(fault::Op::Read, 1, DosError::IoError); }, data.size(),
         BufferedRead::IoError},
        {"no memory", [] { fault::failAllocationNth(1); }, data.size(), BufferedRead::NoMemory},
        {"file shorter than told", [] {}, data.size() + 100, BufferedRead::Short},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        File f = openRead(data);
        BufferedReader r(c.length);
        c.arm();
        Bytes out(200);
        EXPECT_EQ(r.readAt(f, data.size() - 100, out), c.expect);
        // Nothing half-read is kept: the same piece read again, now inside the file, reads
        // the file afresh.
        fault::reset();
        Bytes again(50);
        ASSERT_EQ(r.readAt(f, data.size() - 100, again), BufferedRead::Ok);
        EXPECT_EQ(again, Bytes(data.end() - 100, data.end() - 50));
    }
}

// Appended bytes are gathered until 64 KB or more wait, then written in one call at the
// position they belong to; flush() writes the rest.
TEST_F(BufferedFileTest, WriterGathersAppends) {
    File f = openWrite();
    fault::reset();
    const uint64_t start = 208;
    BufferedWriter w(start);
    const Bytes data = pattern(3 * BufferedChunk);
    size_t at = 0, gathered = 0;
    long writes = 0;
    for (size_t piece = 4000; at < data.size(); piece = piece % 6000 + 1000) {
        size_t n = std::min(piece, data.size() - at);
        ASSERT_TRUE(w.append(f, std::span<const uint8_t>(data.data() + at, n)));
        at += n;
        EXPECT_EQ(w.end(), start + at);
        gathered += n;
        if (gathered >= BufferedChunk) {
            ++writes;
            gathered = 0;
        }
        ASSERT_EQ(fault::count(fault::Op::Write), writes) << at;
    }
    ASSERT_NE(gathered, 0u);
    ASSERT_TRUE(w.flush(f));
    ASSERT_TRUE(w.flush(f));  // nothing left: no call
    EXPECT_EQ(fault::count(fault::Op::Write), writes + 1);
    ASSERT_TRUE(f.close());
    Bytes written = dir.read("OUT.DAT");
    ASSERT_EQ(written.size(), start + data.size());
    EXPECT_EQ(Bytes(written.begin() + start, written.end()), data);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + start), Bytes(start, 0));
}

TEST_F(BufferedFileTest, WriterFailures) {
    struct Case {
        const char* name;
        void (*arm)();
        DosError expect;
    } cases[] = {
        {"failed write", [] { fault::failNth(fault::Op::Write, 1, DosError::IoError); },
         DosError::IoError},
        {"failed seek", [] { fault::failNth(fault::Op::Seek, 1, DosError::IoError); },
         DosError::IoError},
        {"full disk", [] { fault::limitWrittenBytes(100); }, DosError::DiskFull},
    };
    const Bytes data = pattern(BufferedChunk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fault::reset();
        File f = openWrite();
        BufferedWriter w;
        c.arm();
        EXPECT_FALSE(w.append(f, data));
        EXPECT_EQ(w.error(), c.expect);
        // The failed bytes are dropped, not written again by the next flush.
        fault::reset();
        EXPECT_TRUE(w.flush(f));
        EXPECT_EQ(fault::count(fault::Op::Write), 0);
    }
    {
        fault::reset();
        File f = openWrite();
        BufferedWriter w;
        ASSERT_TRUE(w.append(f, Bytes{1, 2, 3}));
        fault::failAllocationNth(1);
        EXPECT_FALSE(w.append(f, Bytes{4}));
        EXPECT_EQ(w.error(), DosError::NoMemory);
        EXPECT_EQ(fault::count(fault::Op::Write), 0);
    }
}
