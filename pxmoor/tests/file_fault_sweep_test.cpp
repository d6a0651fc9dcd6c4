// Fails every file operation of a save in turn (each open, read, write, seek, close, link,
// sync, rename and remove, short writes and a full disk at several points) and checks that
// a save is all or nothing: it succeeded whole, or the file and its older backup hold
// exactly what they held before, and no other file is left behind.
#include <gtest/gtest.h>

#include <functional>

#include "dos/fault.h"
#include "pxmoor/file_stream.h"
#include "pxmoor/geode_file.h"
#include "testkit/bytes.h"
#include "testkit/geode_builder.h"
#include "testkit/temp_dir.h"

using namespace pxmoor;
using namespace testkit;
using dos::fault::Op;

namespace {

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13 + (i >> 9));
    return b;
}

// One way of arming a fault, with a label for failure messages.
struct Fault {
    std::string label;
    std::function<void()> arm;
};

// Every single fault a run of `run` can meet: the nth call of each operation for every n the
// clean run makes (and one more), a short write of each write, and full disks at `limits`.
std::vector<Fault> faultsFor(const std::function<void()>& prepare, const std::function<void()>& run,
                             const std::vector<long long>& limits) {
    prepare();
    dos::fault::reset();
    run();
    long counts[int(Op::Count)];
    for (Op op : dos::fault::AllOps) counts[int(op)] = dos::fault::count(op);
    dos::fault::reset();

    std::vector<Fault> faults;
    for (Op op : dos::fault::AllOps)
        for (long n = 1; n <= counts[int(op)] + 1; ++n)
            faults.push_back({std::string(dos::fault::opName(op)) + " #" + std::to_string(n),
                              [op, n] { dos::fault::failNth(op, n, dos::DosError::IoError); }});
    for (long n = 1; n <= counts[int(Op::Write)]; ++n)
        faults.push_back(
            {"short write #" + std::to_string(n), [n] { dos::fault::shortWriteNth(n); }});
    for (long long limit : limits)
        faults.push_back({"disk full after " + std::to_string(limit),
                          [limit] { dos::fault::limitWrittenBytes(limit); }});
    return faults;
}

class FaultSweep : public ::testing::Test {
  protected:
    void SetUp() override { dos::fault::reset(); }
    void TearDown() override { dos::fault::reset(); }
};

}  // namespace

TEST_F(FaultSweep, SpliceFileIsAllOrNothing) {
    const Bytes old = pattern(40000, 3);
    const Bytes older = pattern(100, 9);
    const int32_t pos = 20000, delta = 16;
    Bytes expected(old.begin(), old.begin() + pos);
    expected.insert(expected.end(), delta, 0);
    expected.insert(expected.end(), old.begin() + pos, old.end());

    std::unique_ptr<TempDir> dir;
    auto prepare = [&] {
        dir = std::make_unique<TempDir>();
        dir->write("APP.GEO", old);
        dir->write("APP.bak", older);
    };
    int result = 0;
    auto run = [&] { result = spliceFile(dir->file("APP.GEO"), pos, delta, true); };

    int failures = 0;
    for (bool renameFails : {false, true}) {
        for (const Fault& f : faultsFor(prepare, run, {0, 1, 16384, 20000, 20010, 32768, 40015})) {
            SCOPED_TRACE(f.label + (renameFails ? " and the final rename" : ""));
            prepare();
            dos::fault::reset();
            f.arm();
            if (renameFails) dos::fault::failNth(Op::Rename, 2, dos::DosError::AccessDenied);
            run();
            dos::fault::reset();
            EXPECT_EQ(dir->list(), (std::vector<std::string>{"APP.GEO", "APP.bak"}));
            if (result == 0) {
                EXPECT_EQ(dir->read("APP.GEO"), expected);
                EXPECT_EQ(dir->read("APP.bak"), old);
                continue;
            }
            ++failures;
            EXPECT_EQ(dir->read("APP.GEO"), old);
            EXPECT_EQ(dir->read("APP.bak"), older);
            // A second attempt does the whole job.
            run();
            EXPECT_EQ(result, 0);
            EXPECT_EQ(dir->read("APP.GEO"), expected);
            EXPECT_EQ(dir->read("APP.bak"), old);
        }
    }
    EXPECT_GT(failures, 0);
}

TEST_F(FaultSweep, CopyToFailsCleanlyAndCanBeRepeated) {
    const Bytes src = pattern(40000, 5);
    const Bytes other = pattern(50000, 8);
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<FileStream> stream;
    auto prepare = [&] {
        stream.reset();
        dir = std::make_unique<TempDir>();
        dir->write("SRC.GEO", src);
        dir->write("COPY.GEO", other);
        stream = std::make_unique<FileStream>(dir->file("SRC.GEO"), ModeRead);
    };
    int result = 0;
    auto run = [&] { result = stream->copyTo(dir->file("COPY.GEO")); };
    for (const Fault& f : faultsFor(prepare, run, {0, 100, 16384, 39999})) {
        SCOPED_TRACE(f.label);
        prepare();
        dos::fault::reset();
        f.arm();
        run();
        dos::fault::reset();
        EXPECT_EQ(dir->read("SRC.GEO"), src);
        EXPECT_EQ(dir->list(), (std::vector<std::string>{"COPY.GEO", "SRC.GEO"}));
        if (result != 0) {
            EXPECT_EQ(dir->read("COPY.GEO"), other);
            EXPECT_FALSE(stream->failed());
            run();
            EXPECT_EQ(result, 0);
        }
        EXPECT_EQ(dir->read("COPY.GEO"), src);
    }
    stream.reset();
}

TEST_F(FaultSweep, AChunkReplaceAndItsCommitAreAllOrNothing) {
    // A large first resource puts the icon behind two copy blocks.
    GeodeSpec spec =
        applicationSpec({{0x10C6, pattern(20, 0x40)}, {0x10C1, pattern(30, 0x50)}}, "ICON", 3);
    spec.resources[0].chunks.push_back(GeodeChunk::of(pattern(30000, 0x60)));
    const Bytes old = buildGeode(spec).bytes;
    const Bytes older = pattern(77, 0x11);
    const uint16_t iconHandle = chunkHandle(spec.resources[1], 2);
    const Bytes icon = pattern(37, 0x77);  // grows the chunk by 32

    std::unique_ptr<TempDir> dir;
    std::unique_ptr<GeodeFile> geode;
    auto prepare = [&] {
        geode.reset();
        dir = std::make_unique<TempDir>();
        dir->write("APP.GEO", old);
        dir->write("APP.bak", older);
        geode = GeodeFile::open(dir->file("APP.GEO"));
    };
    int result = 0;
    auto run = [&] {
        Resource r(*geode, 1);
        Chunk c(r, iconHandle);
        result = c.replace(icon.data(), icon.size());
        if (result == 0) result = geode->commitChanges();
    };

    prepare();
    run();
    ASSERT_EQ(result, 0);
    const Bytes expected = dir->read("APP.GEO");
    ASSERT_EQ(expected.size(), old.size() + 32);

    int failures = 0;
    for (bool renameFails : {false, true}) {
        for (const Fault& f :
             faultsFor(prepare, run, {0, 1, 16384, 30000, int64_t(old.size()) - 1})) {
            SCOPED_TRACE(f.label + (renameFails ? " and the final rename" : ""));
            prepare();
            dos::fault::reset();
            f.arm();
            if (renameFails) dos::fault::failNth(Op::Rename, 2, dos::DosError::AccessDenied);
            run();
            dos::fault::reset();
            EXPECT_FALSE(geode->changePending());
            EXPECT_EQ(dir->list(), (std::vector<std::string>{"APP.GEO", "APP.bak"}));
            if (result == 0) {
                EXPECT_EQ(dir->read("APP.GEO"), expected);
                EXPECT_EQ(dir->read("APP.bak"), old);
                continue;
            }
            ++failures;
            EXPECT_EQ(dir->read("APP.GEO"), old);
            EXPECT_EQ(dir->read("APP.bak"), older);
            // The geode goes on with the file it had: the same save now succeeds.
            run();
            EXPECT_EQ(result, 0);
            EXPECT_EQ(dir->read("APP.GEO"), expected);
            EXPECT_EQ(dir->read("APP.bak"), old);
        }
    }
    EXPECT_GT(failures, 0);
    geode.reset();
}
