/*
 * Exercises VM files from both sides: files built with VmLayout and then patched are opened and
 * read, and files made with VmFile::create are compared with expected bytes or opened again.
 * Handles and table entries are tied by handle = 32 + 12 * entry, and entry 0 describes the table
 * itself. Writing goes from allocHandle to writeBlock, with setMapHandle where a map is wanted,
 * and ends in close, which puts out the blocks still gathered, the header and the table. Failures
 * are injected through the process-wide dos::fault counters.
 */
#include "geosfmt/vm_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "dos/fault.h"
#include "testkit/bytes.h"
#include "testkit/fault_guard.h"
#include "testkit/temp_dir.h"
#include "testkit/vm_builder.h"

using namespace geosfmt;
using testkit::ByteBuilder;
using testkit::Bytes;
using testkit::hex;
using testkit::VmLayout;

namespace {

// Offset of the 32-bit table position in the VM header; it follows the magic word and the 16-bit
// table size.
constexpr size_t TablePositionAt = testkit::VmTablePositionAt;

// Gives each test a directory of its own and a guard for the fault settings. Those settings are
// shared by the whole process, so a fault left armed by one test would reach the next.
class VmFileTest : public ::testing::Test {
  protected:
    // Returns the full path for VmFile::open. Loops over cases reuse the default name, so each
    // case opens the bytes it has just put there.
    std::string put(const Bytes& bytes, const std::string& name = "BG.000") {
        dir.write(name, bytes);
        return dir.file(name);
    }
    testkit::TempDir dir;
    testkit::FaultsCleared faults;
};

TEST_F(VmFileTest, ReadsBlocksByHandle) {
    // The blocks become entries 1 and 2, so their handles are 32 + 12 = 44 and 32 + 24 = 56; the
    // second one is named as the map.
    VmLayout layout{{Bytes{1, 2, 3}, Bytes(300, 0x77)}, 56};
    auto vm = VmFile::open(put(layout.build()));
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->entryCount(), 3);
    EXPECT_EQ(vm->mapHandle(), 56);
    EXPECT_FALSE(vm->writing());
    EXPECT_EQ(vm->header().token(), GeosToken{});
    std::vector<uint8_t> out;
    ASSERT_EQ(vm->readBlock(44, out), VmStatus::Ok);
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    ASSERT_EQ(vm->readBlock(56, out), VmStatus::Ok);
    EXPECT_EQ(out, Bytes(300, 0x77));
    // Handle 32 is entry 0: the block table itself.
    ASSERT_EQ(vm->readBlock(32, out), VmStatus::Ok);
    // 68 bytes are the 32-byte table header and three entries of 12 bytes.
    EXPECT_EQ(hex(out), hex(testkit::slice(layout.build(), layout.tablePosition(), 68)));
    // The remainder of a handle that is no entry's own is dropped.
    ASSERT_EQ(vm->readBlock(45, out), VmStatus::Ok);
    // (45 - 32) / 12 is 1 with remainder 1, so handle 45 reads the same 3-byte block as 44.
    EXPECT_EQ(out.size(), 3u);
    EXPECT_TRUE(vm->close());
}

TEST_F(VmFileTest, RefusesFilesThatAreNotWholeVmFiles) {
    VmLayout layout{{Bytes{9, 9}}};
    Bytes good = layout.build();
    size_t table = layout.tablePosition();
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each case spoils one thing in a good file with two entries. The cuts stop one byte short:
    // 207 of the 208 header bytes, 31 of the 32 table header bytes. The position 0xFFFFFFF0 plus
    // 32 would wrap to 16 in 32 bits, so the end check must not wrap. One free entry more makes 3
    // where 2 are stored, and 0xFFFD + 2 asks for 65,535 entries.
    const Case cases[] = {
        {"empty", {}},
        {"header only", testkit::slice(good, 0, 192)},
        {"200 bytes", testkit::slice(good, 0, 200)},
        {"VM header cut short", testkit::slice(good, 0, 207)},
        {"wrong signature", ByteBuilder().bytes(good).putU8(0, 0xC8)},
        {"application file type", ByteBuilder().bytes(good).putU16(4, 2)},
        {"wrong magic", ByteBuilder().bytes(good).putU16(200, 0xADEC)},
        {"table beyond the end", ByteBuilder().bytes(good).putU32(TablePositionAt, 5000)},
        {"table position near 4 GB", ByteBuilder().bytes(good).putU32(TablePositionAt, 0xFFFFFFF0)},
        {"table header cut short", testkit::slice(good, 0, table + 31)},
        {"entries cut short", testkit::slice(good, 0, good.size() - 1)},
        {"counts name more entries than there are",
         ByteBuilder().bytes(good).putU16(table + 12, 1)},
        {"counts wrap to a huge table", ByteBuilder().bytes(good).putU16(table + 10, 0xFFFD)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(VmFile::open(put(c.bytes)));
    }
    // The unspoiled bytes open, so each refusal above comes from its one change.
    EXPECT_TRUE(VmFile::open(put(good)));
    EXPECT_FALSE(VmFile::open(dir.file("MISSING.000")));
}

TEST_F(VmFileTest, EntryCountIsTheSumOfTheThreeCounts) {
    VmLayout layout{{Bytes{1}, Bytes{2}, Bytes{3}, Bytes{4}}};
    size_t table = layout.tablePosition();
    struct Case {
        const char* name;
        uint16_t reserved, freeCount, used;
    };
    // Reserved, free and used counts lie at offsets 10, 12 and 14 of the table header. Each case
    // must come out at the five entries the layout stores, for the table and four blocks.
    const Case cases[] = {
        {"all used", 0, 0, 5},
        {"mixed", 2, 1, 2},
        {"16-bit wrap", 0xFFFF, 1, 5},  // 0xFFFF + 1 + 5 = 5 in 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = ByteBuilder()
                      .bytes(layout.build())
                      .putU16(table + 8, 999)  // the table size fields are not used
                      .putU16(200 + 2, 7)
                      .putU16(table + 10, c.reserved)
                      .putU16(table + 12, c.freeCount)
                      .putU16(table + 14, c.used);
        auto vm = VmFile::open(put(f));
        ASSERT_TRUE(vm);
        ASSERT_EQ(vm->entryCount(), 5);
        EXPECT_EQ(vm->entries()[4].blockSize, 1);
        // The four one-byte blocks start at 208, right after the headers, so the last one is at
        // 211.
        EXPECT_EQ(vm->entries()[4].blockPosition, 211u);
    }
    // Three counts of 2 with only five entries stored: the sixth cannot be read.
    Bytes six = ByteBuilder()
                    .bytes(layout.build())
                    .putU16(table + 10, 2)
                    .putU16(table + 12, 2)
                    .putU16(table + 14, 2);
    // Six entries need 32 + 72 = 104 bytes, but the table has only 92 before the file ends.
    EXPECT_FALSE(VmFile::open(put(six)));
    // Fewer counted than stored: only the counted ones are entries.
    Bytes two = ByteBuilder().bytes(layout.build()).putU16(table + 14, 2);
    auto vm = VmFile::open(put(two));
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->entryCount(), 2);
    std::vector<uint8_t> out;
    // Handle 56 is entry 2. Its bytes are in the file, but with a count of 2 only entries 0 and 1
    // exist.
    EXPECT_EQ(vm->readBlock(56, out), VmStatus::NoSuchEntry);
}

TEST_F(VmFileTest, BlockReadFailures) {
    VmLayout layout{{Bytes{1, 2, 3, 4}, Bytes{5, 6}, Bytes{7}, Bytes{8}, Bytes{9}}};
    // In an entry the block size is at offset 6 and the position at offset 8. The patches make
    // each entry fail, or come back empty, in its own way.
    Bytes f = ByteBuilder()
                  .bytes(layout.build())
                  .putU16(layout.entryAt(2) + 6, 0)               // handle 56: empty
                  .putU32(layout.entryAt(3) + 8, 0xFFFFFFFF)      // 68: position reserved
                  .putU16(layout.entryAt(3) + 6, 0)               // ... with size 0
                  .putU32(layout.entryAt(4) + 8, 0xFFFFFFFF)      // 80: at 4 GB, size 1
                  .putU32(layout.entryAt(5) + 8, uint32_t(5000))  // 92: beyond the end
                  .putU16(layout.entryAt(1) + 6, 4000);           // 44: runs past the end
    auto vm = VmFile::open(put(f));
    ASSERT_TRUE(vm);
    ASSERT_EQ(vm->entryCount(), 6);
    struct Case {
        const char* name;
        VmHandle handle;
        VmStatus status;
    };
    // A size of 0 is Ok whatever the position, as nothing has to be read. Handle 0 lies below the
    // first entry: in 16 bits 0 - 32 is 65504, and 65504 / 12 gives entry 5458, far outside the
    // six.
    const Case cases[] = {
        {"partly beyond the end", 44, VmStatus::BeyondEnd},
        {"size 0", 56, VmStatus::Ok},
        {"size 0 at a reserved position", 68, VmStatus::Ok},
        {"at the largest position", 80, VmStatus::BeyondEnd},
        {"wholly beyond the end", 92, VmStatus::BeyondEnd},
        {"entry N", vmHandleOf(6), VmStatus::NoSuchEntry},
        {"handle 0 wraps to a far entry", 0, VmStatus::NoSuchEntry},
        {"largest handle", 0xFFFF, VmStatus::NoSuchEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer starts with five bytes in it, so an empty one afterwards shows that readBlock
        // cleared it, on failure as well as for a block of size 0.
        std::vector<uint8_t> out(5, 0xAA);
        EXPECT_EQ(vm->readBlock(c.handle, out), c.status);
        EXPECT_TRUE(out.empty());
    }
    // The number passed to failNth counts from the last reset, not from this call; the count so
    // far plus 1 therefore hits the very next read.
    dos::fault::failNth(dos::fault::Op::Read, dos::fault::count(dos::fault::Op::Read) + 1,
                        dos::DosError::IoError);
    std::vector<uint8_t> out;
    VmLayout plain{{Bytes{1, 2}}};
    auto other = VmFile::open(put(plain.build(), "B.000"));
    ASSERT_FALSE(other);  // the fault hit its header read
    auto again = VmFile::open(put(plain.build(), "B.000"));
    ASSERT_TRUE(again);
    dos::fault::failNth(dos::fault::Op::Read, dos::fault::count(dos::fault::Op::Read) + 1,
                        dos::DosError::IoError);
    EXPECT_EQ(again->readBlock(44, out), VmStatus::IoError);
    // A failed read is not held against the file: the same block reads right on the next try.
    EXPECT_EQ(again->readBlock(44, out), VmStatus::Ok);
    EXPECT_TRUE(vm->close());
    EXPECT_EQ(vm->readBlock(44, out), VmStatus::IoError);  // closed
}

// Opened for reading only: a file the caller may not write opens and reads. As root the
// open is tried by a child that has given up its privileges, since root may write anything.
TEST_F(VmFileTest, OpensAFileThatMayNotBeWritten) {
    VmLayout layout{{Bytes{7, 8, 9}}};
    std::string name = put(layout.build());
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    // The child needs search permission on the directory, or the open would fail for a reason that
    // has nothing to do with the file.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Folds opening, reading and comparing into one bool, because the child can hand back no more
    // than an exit code.
    auto readsBack = [&] {
        auto vm = VmFile::open(name);
        std::vector<uint8_t> out;
        return vm && vm->readBlock(44, out) == VmStatus::Ok && out == Bytes{7, 8, 9};
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(readsBack());
        return;
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user id is no longer root, the process may not change its
        // group. Exit code 2 tells a failure to drop privileges from a failed read, which is 1.
        // _exit skips destructors and exit handlers, which belong to the parent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(readsBack() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(VmFileTest, OpenRefusesAFifoAtOnce) {
    std::string name = dir.file("PIPE.000");
    ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
    EXPECT_FALSE(VmFile::open(name));  // no writer will come: a blocking open would hang
}

// ---- writing ----

TEST_F(VmFileTest, WritesTheWorkedExampleExactly) {
    std::string name = dir.file("NEW.000");
    auto vm = VmFile::create(name);
    ASSERT_TRUE(vm);
    EXPECT_TRUE(vm->writing());
    // Until setMapHandle is called the map handle is 44, the first handle that allocHandle gives
    // out.
    EXPECT_EQ(vm->mapHandle(), 44);
    vm->header().setToken(GeosToken::make("BKGD", 0));
    EXPECT_TRUE(vm->header().setLongName("NEW"));
    auto first = vm->allocHandle();
    auto map = vm->allocHandle();
    ASSERT_TRUE(first && map);
    EXPECT_EQ(*first, 44);
    EXPECT_EQ(*map, 56);
    Bytes data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    Bytes mapBlock(12, 0x3C);
    // The blocks are laid down in the order of these calls, starting at 208: data takes 208 to
    // 307, mapBlock 308 to 319, and the table follows at 320.
    ASSERT_TRUE(vm->writeBlock(data, *first));
    ASSERT_TRUE(vm->writeBlock(mapBlock, *map));
    vm->setMapHandle(*map);
    // The header comes last: before the close the file does not look like a GEOS file.
    EXPECT_NE(hex(testkit::slice(testkit::readFile(name), 0, 4)), hex({0xC7, 0x45, 0xCF, 0x53}));
    ASSERT_TRUE(vm->close());

    // The whole file in order: 192 bytes of GEOS header, 16 of VM header, 112 of blocks and 68 of
    // table, 388 bytes together. In the entries, the first word is the entry's index plus 1, and
    // entry 0 carries the table's own size and position, 68 and 320.
    Bytes want = ByteBuilder(192)
                     .putBytes(0, {0xC7, 0x45, 0xCF, 0x53, 0x01, 0x00})
                     .putText(20, "BKGD")
                     .putText(32, "NEW")
                     .zeros(8)
                     .u16(0xADEB)
                     .u16(68)
                     .u32(320)
                     .bytes(data)
                     .bytes(mapBlock)
                     // table header: mark, size, counts 0 reserved, 0 free, 3 used (twice)
                     .u16(0xFB)
                     .zeros(6)
                     .u16(68)
                     .u16(0)
                     .u16(0)
                     .u16(3)
                     .u16(3)
                     .u16(0)
                     .u16(56)
                     .u8(0x46)
                     .u8(0)
                     .u32(180)
                     .u32(0)
                     // entries 0 to 2
                     .u16(1)
                     .u16(0xFF)
                     .u16(0)
                     .u16(68)
                     .u32(320)
                     .u16(2)
                     .u16(0xFF)
                     .u16(0)
                     .u16(100)
                     .u32(208)
                     .u16(3)
                     .u16(0xFF)
                     .u16(0)
                     .u16(12)
                     .u32(308);
    Bytes got = testkit::readFile(name);
    EXPECT_EQ(got.size(), 388u);
    EXPECT_EQ(hex(got), hex(want));
}

// Written through a file the caller has open: the same bytes as a file of its own, and
// close() leaves the file open for the caller, positioned anywhere but whole.
TEST_F(VmFileTest, WritesThroughABorrowedFileAndLeavesItOpen) {
    // An ASSERT in here leaves only the lambda, not the test. The first block is 35,000 bytes,
    // below the 64 KB at which gathered blocks are written, so it waits for close().
    auto fill = [](VmFile& vm) {
        vm.header().setToken(GeosToken::make("BKGD", 0));
        auto a = vm.allocHandle();
        auto b = vm.allocHandle();
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(vm.writeBlock(Bytes(70000 / 2, 0x11), *a));  // gathered, then written
        ASSERT_TRUE(vm.writeBlock(Bytes{1, 2, 3}, *b));
        vm.setMapHandle(*b);
    };
    auto own = VmFile::create(dir.file("OWN.000"));
    ASSERT_TRUE(own);
    fill(*own);
    ASSERT_TRUE(own->close());

    dos::File file =
        dos::File::open(dir.file("LENT.000"), dos::AccessReadWrite, dos::Create::Exclusive);
    ASSERT_TRUE(file.isOpen());
    {
        // lent lives in an inner scope, so the check after it also covers its destructor: neither
        // close() nor destruction may close the caller's file.
        auto lent = VmFile::create(file);
        ASSERT_TRUE(lent);
        fill(*lent);
        ASSERT_TRUE(lent->close());
        EXPECT_FALSE(lent->isOpen());
        EXPECT_FALSE(lent->allocHandle());  // done with the file
    }
    ASSERT_TRUE(file.isOpen());
    Bytes back(size_t(file.size()));
    // close() makes no promise about the position, so the caller seeks to the start before
    // reading.
    ASSERT_EQ(file.seek(0, dos::Whence::Start), 0);
    ASSERT_EQ(file.read(back.data(), back.size()), (long long)back.size());
    EXPECT_EQ(back, dir.read("OWN.000"));

    // A file object that was never opened cannot be borrowed.
    dos::File closed;
    EXPECT_FALSE(VmFile::create(closed));
}

// A failed write through a borrowed file is reported by close(), which still leaves the
// file open: the caller drops it.
TEST_F(VmFileTest, ABorrowedFileStaysOpenAfterAFailure) {
    dos::File file =
        dos::File::open(dir.file("LENT.000"), dos::AccessReadWrite, dos::Create::Exclusive);
    ASSERT_TRUE(file.isOpen());
    auto vm = VmFile::create(file);
    ASSERT_TRUE(vm);
    auto h = vm->allocHandle();
    ASSERT_TRUE(h);
    ASSERT_TRUE(vm->writeBlock(Bytes{1}, *h));
    // No write has happened yet, since the one-byte block is still gathered in memory. The first
    // write therefore falls inside close().
    dos::fault::failNth(dos::fault::Op::Write, 1, dos::DosError::DiskFull);
    EXPECT_FALSE(vm->close());
    EXPECT_EQ(vm->lastError(), dos::DosError::DiskFull);
    EXPECT_TRUE(file.isOpen());
}

TEST_F(VmFileTest, TableGrowsAtTheSixteenthHandle) {
    std::string name = dir.file("GROW.000");
    auto vm = VmFile::create(name);
    ASSERT_TRUE(vm);
    // The count includes entry 0 and the entries not given out yet, so a new table has room for 15
    // handles.
    EXPECT_EQ(vm->entryCount(), 16);
    std::vector<VmHandle> handles;
    for (int i = 0; i < 16; ++i) {
        auto h = vm->allocHandle();
        ASSERT_TRUE(h);
        handles.push_back(*h);
        // The 15th handle takes entry 15, the last of the first 16; the 16th needs entry 16, and
        // the table grows to 32.
        EXPECT_EQ(vm->entryCount(), i < 15 ? 16 : 32) << "after handle " << i + 1;
    }
    EXPECT_EQ(handles[14], 212);
    EXPECT_EQ(handles[15], 224);
    for (VmHandle h : handles) ASSERT_TRUE(vm->writeBlock(Bytes{uint8_t(h)}, h));
    ASSERT_TRUE(vm->close());
    Bytes f = testkit::readFile(name);
    uint32_t table = testkit::u32At(f, TablePositionAt);
    EXPECT_EQ(table, 208u + 16);
    // The 15 spare entries are not written. The table holds entry 0 and the 16 handles, 32 + 12 *
    // 17 = 236 bytes.
    EXPECT_EQ(testkit::u16At(f, 202), 32 + 12 * 17);
    EXPECT_EQ(testkit::u16At(f, table + 14), 17);  // N = 17, all used
    EXPECT_EQ(f.size(), table + 32 + 12 * 17);
}

TEST_F(VmFileTest, ReservedAndFreeEntries) {
    std::string name = dir.file("RES.000");
    auto vm = VmFile::create(name);
    ASSERT_TRUE(vm);
    auto a = vm->allocHandle(), b = vm->allocHandle(), c = vm->allocHandle();
    auto d = vm->allocHandle();
    ASSERT_TRUE(a && b && c && d);
    ASSERT_TRUE(vm->writeBlock(Bytes{1, 2}, *a));
    ASSERT_TRUE(vm->writeBlock(Bytes{}, *c));  // size 0 at a real position: reserved
    // b and d were never written; d is the last entry given out and still counts.
    ASSERT_TRUE(vm->close());
    Bytes f = testkit::readFile(name);
    uint32_t table = testkit::u32At(f, TablePositionAt);
    // Only the two bytes of a take up room after the 208 header bytes. The empty block c is
    // recorded at 210 as well, where the table then starts.
    EXPECT_EQ(table, 210u);
    EXPECT_EQ(testkit::u16At(f, table + 8), 32 + 12 * 5);
    EXPECT_EQ(testkit::u16At(f, table + 10), 3);  // reserved: b, c, d
    EXPECT_EQ(testkit::u16At(f, table + 12), 0);
    EXPECT_EQ(testkit::u16At(f, table + 14), 2);  // used: the table and a
    size_t entryB = table + 32 + 12 * 2;
    // An entry given out but never written is all zero except for its position 0xFFFFFFFF; c, by
    // contrast, has a real position and its index plus 1 in the first word.
    EXPECT_EQ(hex(testkit::slice(f, entryB, 12)),
              hex({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    size_t entryC = entryB + 12;
    EXPECT_EQ(hex(testkit::slice(f, entryC, 12)), hex({4, 0, 0xFF, 0, 0, 0, 0, 0, 210, 0, 0, 0}));
}

TEST_F(VmFileTest, WrittenFilesReadBack) {
    std::mt19937 rng(7);
    std::string name = dir.file("BACK.000");
    auto vm = VmFile::create(name);
    ASSERT_TRUE(vm);
    std::vector<std::pair<VmHandle, Bytes>> written;
    std::vector<VmHandle> pending;
    for (int i = 0; i < 40; ++i) {
        auto h = vm->allocHandle();
        ASSERT_TRUE(h);
        pending.push_back(*h);
        // Blocks are sometimes written after later handles were given out.
        while (!pending.empty() && rng() % 3 != 0) {
            // The size runs from 0 to 4,999, so empty blocks can occur as well.
            Bytes b(rng() % 5000);
            for (uint8_t& x : b) x = uint8_t(rng());
            ASSERT_TRUE(vm->writeBlock(b, pending.back()));
            written.push_back({pending.back(), b});
            pending.pop_back();
        }
    }
    vm->setMapHandle(written.front().first);
    // A copy taken before the close, to be held against the entries read back. It covers the whole
    // table in memory, with the spare entries at the end that the file leaves out.
    std::vector<VmBlockEntry> entries(vm->entries().begin(), vm->entries().end());
    ASSERT_TRUE(vm->close());

    auto back = VmFile::open(name);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mapHandle(), written.front().first);
    ASSERT_LE(back->entryCount(), entries.size());
    // Entry 0 describes the table, which ends the file.
    EXPECT_EQ(back->entries()[0].blockPosition + back->entries()[0].blockSize,
              testkit::readFile(name).size());
    for (size_t i = 1; i < entries.size(); ++i) {
        if (i < back->entryCount())
            EXPECT_EQ(back->entries()[i], entries[i]) << "entry " << i;
        else
            EXPECT_EQ(entries[i].blockPosition, VmPositionFree);
    }
    std::vector<uint8_t> out;
    for (const auto& [h, b] : written) {
        ASSERT_EQ(back->readBlock(h, out), VmStatus::Ok);
        EXPECT_EQ(out, b);
    }
    for (VmHandle h : pending) {
        // A handle that never got a block is still an entry, reserved with size 0, so reading it
        // succeeds and gives nothing.
        ASSERT_EQ(back->readBlock(h, out), VmStatus::Ok);
        EXPECT_TRUE(out.empty());
    }
}

// Handles are given out in table order, one entry after the other, whether blocks are
// written between the calls or not, and across the table's growth by 16 entries.
TEST_F(VmFileTest, GivesHandlesInTableOrder) {
    auto vm = VmFile::create(dir.file("ORDER.000"));
    ASSERT_TRUE(vm);
    for (uint16_t i = 1; i < 60; ++i) {
        auto h = vm->allocHandle();
        ASSERT_TRUE(h) << i;
        // For example the 16th handle is 32 + 12 * 16 = 224, the first one after the table has
        // grown.
        EXPECT_EQ(*h, 32 + 12 * i);
        // Every third handle gets its block at once, the others stay reserved.
        if (i % 3 == 0) {
            ASSERT_TRUE(vm->writeBlock(Bytes{uint8_t(i)}, *h));
        }
    }
    // 59 handles and entry 0 make 60 entries, rounded up by the growth in steps of 16 to 64.
    EXPECT_EQ(vm->entryCount(), 64);
    ASSERT_TRUE(vm->close());
}

TEST_F(VmFileTest, RefusesHandlesBeyondSixteenBits) {
    std::string name = dir.file("MANY.000");
    auto vm = VmFile::create(name);
    ASSERT_TRUE(vm);
    VmHandle last = 0;
    // Entry 0 takes one place in the table, so one handle fewer than VmMaxEntries can be given
    // out.
    for (int i = 0; i < VmMaxEntries - 1; ++i) {
        auto h = vm->allocHandle();
        ASSERT_TRUE(h) << i;
        last = *h;
    }
    EXPECT_EQ(last, 65516);  // entry 5457; a table of 5458 entries is 65528 bytes
    ASSERT_TRUE(vm->writeBlock(Bytes{1, 2, 3}, last));
    ASSERT_FALSE(vm->failed());
    std::vector<VmBlockEntry> entries(vm->entries().begin(), vm->entries().end());
    ASSERT_TRUE(vm->close());
    auto back = VmFile::open(name);
    ASSERT_TRUE(back);
    // The many unwritten handles before the last one still count as reserved entries, so the table
    // comes back at its full length.
    EXPECT_EQ(back->entryCount(), VmMaxEntries);
    std::vector<uint8_t> out;
    EXPECT_EQ(back->readBlock(last, out), VmStatus::Ok);
    EXPECT_EQ(out, (Bytes{1, 2, 3}));

    auto over = VmFile::create(dir.file("OVER.000"));
    ASSERT_TRUE(over);
    for (int i = 0; i < VmMaxEntries - 1; ++i) ASSERT_TRUE(over->allocHandle());
    // The next handle, 65528, would itself fit in 16 bits, but a table of 5,459 entries would be
    // 65,540 bytes, more than its 16-bit size field can hold.
    EXPECT_FALSE(over->allocHandle());
    EXPECT_TRUE(over->failed());
    // The refusal is remembered: a caller that ignores the missing handle still learns of it from
    // close().
    EXPECT_FALSE(over->close());
}

TEST_F(VmFileTest, RefusesMisusedHandles) {
    struct Case {
        const char* name;
        int blockSize;
        int handleSlot;  // -1: handle 32 (entry 0); 0: allocated; 1: never allocated
        bool writeTwice;
    };
    const Case cases[] = {
        {"entry 0", 1, -1, false},
        {"never allocated", 1, 1, false},
        {"written twice", 1, 0, true},
        {"block over 65,535 bytes", 65536, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same name serves each case, so create() has to replace the file the previous case
        // left behind.
        auto vm = VmFile::create(dir.file("MIS.000"));
        ASSERT_TRUE(vm);
        auto h = vm->allocHandle();
        ASSERT_TRUE(h);
        // Only handle 44 has been given out. 56 names entry 2, which exists among the 16 entries
        // of the new table but belongs to nobody yet.
        VmHandle target = c.handleSlot < 0 ? 32 : c.handleSlot == 0 ? *h : 56;
        Bytes b(size_t(c.blockSize), 1);
        if (c.writeTwice) {
            // The first write has to succeed, so that the refusal below is due to the repetition
            // alone.
            ASSERT_TRUE(vm->writeBlock(b, target));
        }
        EXPECT_FALSE(vm->writeBlock(b, target));
        EXPECT_TRUE(vm->failed());
        EXPECT_FALSE(vm->close());
    }
    auto ok = VmFile::create(dir.file("MAX.000"));
    ASSERT_TRUE(ok);
    auto h = ok->allocHandle();
    ASSERT_TRUE(h);
    // 65,535 is the largest size the 16-bit field of an entry can hold, and it is accepted.
    EXPECT_TRUE(ok->writeBlock(Bytes(65535, 2), *h));
    EXPECT_TRUE(ok->close());
}

TEST_F(VmFileTest, WriteFailuresAreRememberedAndReportedByClose) {
    using dos::fault::Op;
    // Small blocks are gathered and written at close: the blocks in one write, then the
    // header, then the table, each after a seek.
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*arm)();
    };
    const Case cases[] = {
        {"block write fails", [] { dos::fault::failNth(Op::Write, 1, dos::DosError::DiskFull); }},
        {"short block write", [] { dos::fault::shortWriteNth(1); }},
        {"seek before the blocks fails",
         [] { dos::fault::failNth(Op::Seek, 1, dos::DosError::IoError); }},
        {"header write fails", [] { dos::fault::failNth(Op::Write, 2, dos::DosError::DiskFull); }},
        {"table write fails", [] { dos::fault::failNth(Op::Write, 3, dos::DosError::DiskFull); }},
        // 300 bytes of blocks and the 208-byte header fit; the 68-byte table does not.
        {"disk fills while the table is written", [] { dos::fault::limitWrittenBytes(520); }},
        {"seek for the table fails",
         [] { dos::fault::failNth(Op::Seek, 3, dos::DosError::IoError); }},
        {"close fails", [] { dos::fault::failNth(Op::Close, 1, dos::DosError::IoError); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the fault of the previous case and starts the counts again, so that write 1 or
        // seek 3 means the same operation in each case.
        dos::fault::reset();
        std::string name = dir.file("FULL.000");
        auto vm = VmFile::create(name);
        ASSERT_TRUE(vm);
        c.arm();
        auto a = vm->allocHandle(), b = vm->allocHandle();
        ASSERT_TRUE(a && b);
        // Both blocks succeed whatever fault is armed: together they are 300 bytes, far below the
        // 64 KB that would cause a write, so the fault is first met in close().
        EXPECT_TRUE(vm->writeBlock(Bytes(200, 1), *a));
        EXPECT_TRUE(vm->writeBlock(Bytes(100, 2), *b));
        EXPECT_FALSE(vm->close());
        EXPECT_FALSE(vm->isOpen());
        // Without this a fault or byte limit still in force could make the open below fail for the
        // wrong reason.
        dos::fault::reset();
        // A file whose writing failed is never left looking like a valid VM file; only a
        // failed close comes after the table was written.
        if (std::string(c.name) != "close fails") {
            EXPECT_FALSE(VmFile::open(name));
        }
    }
}

TEST_F(VmFileTest, AFailedWriteOfGatheredBlocksStopsFurtherBlocks) {
    // Once 64 KB of blocks are gathered they are written; a failure there is seen at once.
    std::string name = dir.file("BIG.000");
    auto vm = VmFile::create(name);
    ASSERT_TRUE(vm);
    dos::fault::failNth(dos::fault::Op::Write, 1, dos::DosError::DiskFull);
    std::vector<VmHandle> handles;
    for (int i = 0; i < 3; ++i) handles.push_back(*vm->allocHandle());
    // 40,000 bytes are below 65,536 and only gathered. The second block brings the total to
    // 80,000, which sets off the write that has been armed to fail.
    EXPECT_TRUE(vm->writeBlock(Bytes(40000, 1), handles[0]));
    EXPECT_FALSE(vm->writeBlock(Bytes(40000, 2), handles[1]));
    EXPECT_TRUE(vm->failed());
    EXPECT_EQ(vm->lastError(), dos::DosError::DiskFull);
    // Ten bytes would need no write of their own; they are refused because the writer remembers
    // the failure.
    EXPECT_FALSE(vm->writeBlock(Bytes(10, 3), handles[2]));
    EXPECT_FALSE(vm->close());
    // Clears the fault first, so that the refusal to open is due to the contents of the file.
    dos::fault::reset();
    EXPECT_FALSE(VmFile::open(name));
}

TEST_F(VmFileTest, GatheredBlocksReadBackAcrossFlushes) {
    std::string name = dir.file("MANY.000");
    auto vm = VmFile::create(name);
    ASSERT_TRUE(vm);
    std::vector<VmHandle> handles;
    for (int i = 0; i < 40; ++i) {
        handles.push_back(*vm->allocHandle());
        // The 40 blocks add up to 160,780 bytes, enough for two writes along the way and a rest at
        // close. Each size and each fill byte differs, so a block read from a wrong place would
        // show.
        ASSERT_TRUE(vm->writeBlock(Bytes(4000 + i, uint8_t(i)), handles.back()));
    }
    ASSERT_TRUE(vm->close());
    auto back = VmFile::open(name);
    ASSERT_TRUE(back);
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> block;
        ASSERT_EQ(back->readBlock(handles[size_t(i)], block), VmStatus::Ok);
        EXPECT_EQ(block, Bytes(4000 + size_t(i), uint8_t(i))) << i;
    }
}

TEST_F(VmFileTest, BlocksReadInFileOrderSeekOnceAndAnyOrderStillReadsRight) {
    std::string name = dir.file("ORDER.000");
    auto vm = VmFile::create(name);
    ASSERT_TRUE(vm);
    std::vector<VmHandle> handles;
    for (int i = 0; i < 6; ++i) {
        handles.push_back(*vm->allocHandle());
        // Six blocks of about 30,000 bytes add up to some 180 KB, so they cannot all lie in a
        // single 64 KB stretch of the file.
        ASSERT_TRUE(vm->writeBlock(Bytes(30000 + size_t(i), uint8_t(i + 1)), handles.back()));
    }
    ASSERT_TRUE(vm->close());
    auto back = VmFile::open(name);
    ASSERT_TRUE(back);
    std::vector<uint8_t> block;
    // Taken after the open, so that seeks made while reading the header and table are not counted.
    long long seeks = dos::fault::count(dos::fault::Op::Seek);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(back->readBlock(handles[size_t(i)], block), VmStatus::Ok);
        EXPECT_EQ(block, Bytes(30000 + size_t(i), uint8_t(i + 1))) << i;
    }
    // The one seek goes to the first block; each later block begins where the one before it ended.
    EXPECT_EQ(dos::fault::count(dos::fault::Op::Seek) - seeks, 1);
    // Backwards, the same block twice, and again after a failed read.
    for (int i : {5, 5, 2, 0, 3, 4}) {
        ASSERT_EQ(back->readBlock(handles[size_t(i)], block), VmStatus::Ok);
        EXPECT_EQ(block, Bytes(30000 + size_t(i), uint8_t(i + 1))) << i;
    }
    dos::fault::failNth(dos::fault::Op::Read, dos::fault::count(dos::fault::Op::Read) + 1,
                        dos::DosError::IoError);
    EXPECT_EQ(back->readBlock(handles[0], block), VmStatus::IoError);
    EXPECT_TRUE(block.empty());
    // After the failure the file position cannot be relied on, and block 1 must still come from
    // its own place: 30,001 bytes of value 2.
    ASSERT_EQ(back->readBlock(handles[1], block), VmStatus::Ok);
    EXPECT_EQ(block, Bytes(30001, uint8_t(2)));
}

}  // namespace

namespace {

// A sink that writes what it is handed at once, in order, and can be made to refuse the
// nth piece.
class WritingSink final : public VmFile::BlockSink {
  public:
    // Pieces are counted from 1, so the default refuse of 0 matches none. The file is held by
    // reference and must outlive the sink.
    explicit WritingSink(dos::File& file, int refuse = 0) : file_(file), refuse_(refuse) {}
    // Returns whether everything so far went well, not just this piece. An empty piece is not
    // counted. After a refusal or a failed write later pieces are counted and dropped, so that the
    // test can see whether any were still handed over.
    bool put(std::vector<uint8_t>& bytes) override {
        if (bytes.empty()) return ok_;
        ++pieces;
        if (pieces == refuse_) ok_ = false;
        if (ok_) ok_ = file_.write(bytes.data(), bytes.size()) == (long long)bytes.size();
        // The buffer belongs to the caller and comes back empty, whether its bytes were written or
        // dropped.
        bytes.clear();
        return ok_;
    }
    // Only reports the state, since put() leaves nothing waiting; the count shows how often
    // close() calls it.
    bool finish() override {
        ++finished;
        return ok_;
    }
    int pieces = 0, finished = 0;

  private:
    dos::File& file_;
    int refuse_;
    // Goes to false once and is never set back, so finish() also reports a failure from an earlier
    // piece.
    bool ok_ = true;
};

// Blocks of 1 to 60,000 bytes, enough for several pieces.
void fillBlocks(VmFile& vm) {
    for (size_t i = 0; i < 40; ++i) {
        auto h = vm.allocHandle();
        ASSERT_TRUE(h);
        // The sizes jump about: 1 for i = 0, 7,920 for i = 1, 55,434 for i = 7, then 3,353 for i =
        // 8, where the product has passed 60,000. Pieces therefore fill up at uneven places within
        // the blocks.
        Bytes block(1 + (i * 7919) % 60000);
        // The pattern depends on the offset and on the block, so bytes that are moved or swapped
        // between blocks show up in the comparison.
        for (size_t k = 0; k < block.size(); ++k) block[k] = uint8_t(k * 3 + i);
        // Stops without a test failure, because the refusing sinks lead here on purpose; the
        // caller sees the outcome from close().
        if (!vm.writeBlock(block, *h)) return;
    }
}

}  // namespace

// Blocks handed to a sink make the file that writing them here makes, byte for byte; a
// sink that refuses a piece fails the block that filled it, or the close, and the failure
// is remembered.
TEST_F(VmFileTest, BlocksWrittenThroughASinkMakeTheSameFile) {
    auto own = VmFile::create(dir.file("OWN.000"));
    ASSERT_TRUE(own);
    fillBlocks(*own);
    ASSERT_TRUE(own->close());

    dos::File file =
        dos::File::open(dir.file("SINK.000"), dos::AccessReadWrite, dos::Create::Exclusive);
    ASSERT_TRUE(file.isOpen());
    WritingSink sink(file);
    {
        auto vm = VmFile::create(file);
        ASSERT_TRUE(vm);
        // Set before the first block, so that no block is written past the sink.
        vm->writeBlocksThrough(sink);
        fillBlocks(*vm);
        ASSERT_TRUE(vm->close());
    }
    EXPECT_GE(sink.pieces, 4);
    // close() finishes the sink exactly once for the file.
    EXPECT_EQ(sink.finished, 1);
    // Succeeds only because the VM file left the borrowed file open. Closing comes before the
    // comparison, which reads the file by name.
    ASSERT_TRUE(file.close());
    EXPECT_EQ(dir.read("SINK.000"), dir.read("OWN.000"));

    // The refusal is tried on the very first piece and on later ones, when part of the blocks is
    // already in the file.
    for (int refuse : {1, 3, 5}) {
        SCOPED_TRACE(refuse);
        // Create::Exclusive does not accept an existing file, so the one from the previous round
        // has to go. In the first round there is nothing to remove, and the result is ignored.
        std::remove(dir.file("BAD.000").c_str());
        dos::File bad =
            dos::File::open(dir.file("BAD.000"), dos::AccessReadWrite, dos::Create::Exclusive);
        ASSERT_TRUE(bad.isOpen());
        WritingSink refusing(bad, refuse);
        auto vm = VmFile::create(bad);
        ASSERT_TRUE(vm);
        vm->writeBlocksThrough(refusing);
        fillBlocks(*vm);
        EXPECT_FALSE(vm->close());
        EXPECT_TRUE(vm->failed());
        // put() counts a piece even after a refusal, so a further call would make this number
        // larger than refuse.
        EXPECT_EQ(refusing.pieces, refuse);  // nothing handed over after the refusal
    }
}
