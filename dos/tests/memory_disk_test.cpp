// The memory disk behind the file layer: each sequence of operations runs once in a host
// folder and once on a MemoryDisk, and must give the same results, the same errors and the
// same files; then what only the memory disk does, its crash images.
#include "dos/memory_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "dos/fault.h"
#include "dos/file.h"
#include "dos/path.h"
#include "dos/replace.h"
#include "testkit/fault_guard.h"
#include "testkit/temp_dir.h"

using dos::Access;
using dos::Create;
using dos::DosError;
using dos::File;
using dos::MemoryDisk;
using dos::Whence;
using testkit::Bytes;
namespace fault = dos::fault;

namespace {

// Copies the characters one by one, so NUL and bytes above 0x7F come through unchanged.
Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Where a sequence runs: a folder that is the current one, holding the given files.
struct World {
    virtual ~World() = default;
    // A file (or, for a name ending in '/', a folder) in the current folder.
    virtual void put(const std::string& name, const std::string& bytes) = 0;
    // The current folder's path, for absolute names.
    virtual std::string root() const = 0;
    // Every folder and file below the current folder: "SUB/" for a folder, a file's bytes.
    virtual std::map<std::string, std::string> contents() const = 0;
};

// The folder has to exist before it can be entered, so dir must stay declared ahead of in.
// Destruction runs the other way round: in goes first, while the folder is still there.
struct HostWorld : World {
    testkit::TempDir dir;
    testkit::InFolder in{dir.path()};
    void put(const std::string& name, const std::string& bytes) override {
        // back() needs a non-empty name. A trailing slash asks for a folder, and the bytes are
        // then ignored.
        if (name.back() == '/')
            std::filesystem::create_directories(dir.file(name));
        else
            testkit::writeFile(dir.file(name), bytesOf(bytes));
    }
    // The two worlds have different roots, so a sequence may use the root in arguments but must
    // not trace it, or the traces would differ for that reason alone.
    std::string root() const override { return dir.path(); }
    // The directory iterator gives entries in no fixed order; the map sorts them, which makes the
    // result comparable with MemoryWorld's.
    std::map<std::string, std::string> contents() const override {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            std::string rel = std::filesystem::relative(e.path(), dir.path()).string();
            if (e.is_directory()) {
                // The slash keeps an empty folder "SUB/" apart from an empty file "SUB".
                out[rel + "/"] = "";
            } else {
                Bytes b = testkit::readFile(e.path().string());
                out[rel] = std::string(b.begin(), b.end());
            }
        }
        return out;
    }
};

// While the disk member lives, the dos file calls go to it instead of the host. The current folder
// is set in the constructor, before put() is given relative names.
struct MemoryWorld : World {
    MemoryDisk disk;
    MemoryWorld() { disk.setCurrentFolder("/work"); }
    void put(const std::string& name, const std::string& bytes) override {
        if (name.back() == '/')
            disk.makeFolder(name);
        else
            disk.put(name, bytesOf(bytes));
    }
    std::string root() const override { return "/work"; }
    // The prefix is either empty, for the current folder, or ends in '/', so that prefix + name is
    // a usable path. With SUB/C.TXT on the disk, the first level finds SUB and calls walk("SUB/"),
    // which records "SUB/C.TXT".
    void walk(const std::string& prefix, std::map<std::string, std::string>& out) const {
        const auto names = disk.list(prefix.empty() ? "." : prefix);
        // value() throws if the prefix is not a folder; the recursion passes on just those names
        // for which get() gave no bytes.
        for (const std::string& name : names.value()) {
            std::string rel = prefix + name;
            // get() gives nothing for a folder, and since the name has just been listed, that is
            // enough to tell it from a file.
            if (auto b = disk.get(rel)) {
                out[rel] = std::string(b->begin(), b->end());
            } else {
                out[rel + "/"] = "";
                walk(rel + "/", out);
            }
        }
    }
    std::map<std::string, std::string> contents() const override {
        std::map<std::string, std::string> out;
        walk("", out);
        return out;
    }
};

// What a sequence saw, one line per observation.
struct Trace {
    // The whole trace is compared as one string, so the order of the observations counts as well
    // as their values.
    std::ostringstream out;
    void operator()(const char* what, long long value) { out << what << "=" << value << "\n"; }
    // Errors are written as their description, which makes a difference between the two traces
    // readable in the failure message.
    void operator()(const char* what, DosError e) {
        out << what << "=" << dos::describe(e) << "\n";
    }
    // A char array or literal passed as the value would land here, because pointer to bool is a
    // built-in conversion and beats building a std::string. Sequences therefore wrap buffers in
    // std::string. A plain int or long would be ambiguous between this overload and the long long
    // one.
    void operator()(const char* what, bool b) { out << what << "=" << (b ? "yes" : "no") << "\n"; }
    void operator()(const char* what, const std::string& s) { out << what << "=[" << s << "]\n"; }
};

// The file is closed again on return, so just the error remains, along with whatever a creating
// open left in the folder. err starts as None, so it reads as success unless open() changes it.
DosError openError(const std::string& name, unsigned access, Create create) {
    DosError err = DosError::None;
    File f = File::open(name, access, create, &err);
    return err;
}

// Reads from the current position, asking for as many bytes as the whole file has. A negative size
// or count is taken as 0, so a failure gives an empty string. The length comes from the count, so
// NUL bytes inside the file are kept.
std::string readAll(File& f) {
    std::string s(size_t(std::max(0LL, f.size())), '\0');
    long long n = f.read(s.data(), s.size());
    s.resize(size_t(std::max(0LL, n)));
    return s;
}

// The files are put in the order listed, then run makes its calls and traces them. No expected
// values are stored here: the host's run supplies them.
struct Sequence {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name -> bytes; "X/" a folder
    std::function<void(Trace&, const World&)> run;
};

// Tests are generated by index into this table, so a new entry is picked up without further
// registration. Names must still differ after sequenceName() has replaced their punctuation.
const Sequence Sequences[] = {
    {"opening what is not there, or not a file",
     {{"A.TXT", "abc"}, {"SUB/", ""}},
     [](Trace& t, const World&) {
         t("missing", openError("NONE.TXT", dos::AccessRead, Create::No));
         t("missing folder", openError("NODIR/X.TXT", dos::AccessRead, Create::No));
         // Creating a file must not create its folder as well; a NODIR left behind in one world
         // would show in the comparison of contents.
         t("create in missing folder",
           openError("NODIR/X.TXT", dos::AccessWrite, Create::Truncate));
         // A file stands where a folder is needed. POSIX has a separate error for this, ENOTDIR
         // rather than ENOENT, so the memory disk has to tell the two cases apart as well.
         t("file on the way", openError("A.TXT/X.TXT", dos::AccessRead, Create::No));
         t("folder", openError("SUB", dos::AccessRead, Create::No));
         t("folder for writing", openError("SUB", dos::AccessWrite, Create::Truncate));
         t("exclusive on existing", openError("A.TXT", dos::AccessWrite, Create::Exclusive));
         t("empty name", openError("", dos::AccessRead, Create::No));
         t("exists", dos::fileExists("A.TXT"));
         t("exists folder", dos::fileExists("SUB"));
         t("exists missing", dos::fileExists("B.TXT"));
         t("is folder", dos::isDirectory("SUB"));
         t("file is folder", dos::isDirectory("A.TXT"));
     }},
    {"writing, seeking and reading back",
     {},
     [](Trace& t, const World&) {
         // Exclusive suits the empty folder: nothing is there yet, so the open creates the file.
         File f = File::open("NEW.BIN", dos::AccessReadWrite, Create::Exclusive);
         t("open", f.isOpen());
         t("write", f.write("hello world", 11));
         t("tell", f.tell());
         t("size", f.size());
         t("at end", f.atEnd());
         t("seek", f.seek(6, Whence::Start));
         // Zeroed so that the text ends after the bytes read: from position 6 of "hello world"
         // there are 5 left, and std::string(buf) stops at the zero behind "world".
         char buf[16] = {};
         t("read", f.read(buf, 16));
         t("bytes", std::string(buf));
         // 5 back from the end of 11 bytes is position 6, so the 6 bytes "WORLD!" replace "world"
         // and lengthen the file to 12.
         t("seek back", f.seek(-5, Whence::End));
         t("overwrite", f.write("WORLD!", 6));
         // Moves to 12 + 4 = 16 without changing the file; the write of one byte there then makes
         // the size 17 and leaves bytes 12 to 15 as a gap that reads as zeros.
         t("seek past end", f.seek(4, Whence::End));
         t("write gap", f.write("z", 1));
         t("size after gap", f.size());
         // From position 17 this would be -83, a place before the start of the file.
         t("negative seek", f.seek(-100, Whence::Current));
         t("error", f.lastError());
         t("sync", f.sync());
         DosError e;
         // readAt takes its own position and its own error variable, apart from the file's
         // position and lastError().
         t("readAt", f.readAt(0, buf, 5, e));
         t("readAt bytes", std::string(buf, 5));
         t("readAt past end", f.readAt(1000, buf, 5, e));
         t("close", f.close());
         t("closed read", f.read(buf, 1));
         File w = File::open("NEW.BIN", dos::AccessWrite, Create::No);
         t("read write-only", w.read(buf, 1));
         t("error", w.lastError());
         File r = File::open("NEW.BIN", dos::AccessRead, Create::No);
         t("write read-only", r.write("x", 1));
         // The refused write comes first, so this also shows whether it moved the position or
         // changed the file. The zeros of the gap are part of the traced text.
         t("contents", readAll(r));
         File keep = File::open("NEW.BIN", dos::AccessReadWrite, Create::IfMissing);
         t("kept size", keep.size());
         // Truncates while w, r and keep still have the same file open, and leaves an empty
         // NEW.BIN for the comparison of contents.
         File empty = File::open("NEW.BIN", dos::AccessWrite, Create::Truncate);
         t("truncated size", empty.size());
     }},
    {"removing and renaming",
     {{"A.TXT", "a"}, {"B.TXT", "b"}, {"SUB/", ""}, {"SUB/C.TXT", "c"}},
     [](Trace& t, const World&) {
         t("remove missing", dos::removeFile("NONE"));
         t("remove in missing folder", dos::removeFile("NODIR/NONE"));
         t("remove folder", dos::removeFile("SUB"));
         // The steps from here on build on one another. Whether A.TXT is still there after this
         // call decides what the later calls on it give, so a difference here would spread through
         // the lines below.
         t("rename onto existing", dos::renameFile("A.TXT", "B.TXT"));
         t("rename missing", dos::renameFile("NONE", "X.TXT"));
         t("rename into missing folder", dos::renameFile("A.TXT", "NODIR/A.TXT"));
         // replaceFile is the call that may take over an existing target, so it is tried on a
         // folder here and on a file further down.
         t("rename file onto folder", dos::replaceFile("A.TXT", "SUB"));
         t("rename to itself", dos::renameFile("A.TXT", "A.TXT"));
         t("rename into folder", dos::renameFile("A.TXT", "SUB/A2.TXT"));
         t("replace onto existing", dos::replaceFile("SUB/C.TXT", "B.TXT"));
         t("remove", dos::removeFile("SUB/A2.TXT"));
         // If the moves above went through, C.TXT has become B.TXT and A2.TXT is gone, so the
         // folder renamed here is empty.
         t("rename folder", dos::renameFile("SUB", "DIR"));
     }},
    {"names found without regard to case",
     {{"sunset.000", "s"},
      {"x.pcx", "lower"},
      {"X.PCX", "upper"},
      {"Pics/", ""},
      {"Pics/Gr\xc3\xbc\xc3\x9f"
       "e.pcx",
       "g"}},
     [](Trace& t, const World&) {
         File f = File::open("SUNSET.000", dos::AccessRead, Create::No);
         t("caseless", readAll(f));
         File a = File::open("x.pcx", dos::AccessRead, Create::No);
         t("exact first", readAll(a));
         // Neither x.pcx nor X.PCX is spelled this way, so the order decides: 'X' (0x58) sorts
         // before 'x' (0x78), and the file holding "upper" is opened.
         File b = File::open("x.PCX", dos::AccessRead, Create::No);
         t("first sorted", readAll(b));
         // Code page 437: u umlaut 0x81 matches its capital 0x9A.
         File c = File::open(
             "PICS\\GR\x9A\xE1"
             "E.PCX",
             dos::AccessRead, Create::No);
         // The sharp s, 0xE1 in code page 437, has no capital there and must match as it is, while
         // the letters around it match across case.
         t("beyond ASCII", readAll(c));
         // There is a folder Pics but no sunset.000 in it, so the folder takes its spelling on
         // disk and the last part keeps the capitals given.
         t("resolved", dos::resolvePath("pics/SUNSET.000"));
         File n = File::open("pics/New.Txt", dos::AccessWrite, Create::Truncate);
         t("new keeps its spelling", n.write("n", 1));
         // Asks for the file just created as Pics/New.Txt, with a drive, a backslash and other
         // case all at once.
         t("drive and backslashes", dos::fileExists("C:PICS\\NEW.TXT"));
         t("dot and dot-dot", dos::fileExists("./Pics/../sunset.000"));
     }},
    {"copying ranges",
     {{"SRC.BIN", "0123456789abcdef"}},
     [](Trace& t, const World&) {
         // Copies once with the kernel's copying available and once without. The two targets have
         // different names, so the results of both ways are compared at the end.
         for (bool lackKernel : {false, true}) {
             fault::pretendLacking(fault::Lack::KernelCopy, lackKernel);
             File from = File::open("SRC.BIN", dos::AccessRead, Create::No);
             File to =
                 File::open(lackKernel ? "B.BIN" : "K.BIN", dos::AccessReadWrite, Create::Truncate);
             t("seek", from.seek(4, Whence::Start));
             // From position 4 the six bytes are "456789". The next call asks for 100 with just
             // "abcdef" left, so it runs into the end of the source.
             t("copy", dos::copyRange(from, to, 6));
             t("copy past end", dos::copyRange(from, to, 100));
             // Packs both positions into one number: a source at 16 and a target at 12 give 1612.
             t("positions", from.tell() * 100 + to.tell());
         }
     }},
    {"faults as the host gives them",
     {{"OLD.BIN", "old"}},
     [](Trace& t, const World&) {
         // Counts writes alone, so the open below does not use up a turn: "abcd" goes through and
         // "efgh" meets the full disk.
         fault::failNth(fault::Op::Write, 2, DosError::DiskFull);
         File f = File::open("F.BIN", dos::AccessReadWrite, Create::Truncate);
         t("first write", f.write("abcd", 4));
         t("second write", f.write("efgh", 4));
         t("error", f.lastError());
         // Clears the old fault and starts the counting again, so that "first" in the next one
         // means the very next write.
         fault::reset();
         fault::shortWriteNth(1);
         t("short write", f.write("123456", 6));
         t("size", f.size());
         fault::reset();
         fault::limitWrittenBytes(2);
         t("over the limit", f.write("xyz", 3));
         fault::reset();
         fault::failNth(fault::Op::Rename, 1, DosError::AccessDenied);
         // The rename is refused, so OLD.BIN must still hold "old" when the contents are compared.
         t("refused rename", dos::replaceFile("F.BIN", "OLD.BIN"));
         fault::failNth(fault::Op::Sync, 1, DosError::IoError);
         t("failed sync", f.sync());
         // The count since the last reset is itself compared: both worlds must make the same
         // number of counted calls, or a fault set by number would strike at different places. The
         // cast picks the long long overload.
         t("counted", (long long)fault::totalCount());
     }},
    {"replacing a file with a backup, and refusals",
     {{"APP.GEO", "version 1"}, {"SUB/", ""}},
     [](Trace& t, const World& w) {
         // Goes through all four combinations of unnamed files and hard links being there or
         // lacking. The last round leaves both lacking, and the steps after the loops run that
         // way.
         for (bool named : {false, true}) {
             fault::pretendLacking(fault::Lack::UnnamedFiles, named);
             for (bool links : {true, false}) {
                 fault::pretendLacking(fault::Lack::HardLinks, !links);
                 DosError err;
                 // The name is given in lower case while the file is APP.GEO, so the replacement
                 // has to find its target without regard to case and must not create a second
                 // file.
                 dos::Replacement r = dos::Replacement::begin("app.geo", {}, &err);
                 t("begin", err);
                 t("existed", r.targetExisted());
                 t("write", r.file().write("version 2", 9));
                 // The first round backs up "version 1"; from the second on, APP.BAK already
                 // exists and has to give way to the version just replaced.
                 t("commit", r.commit(w.root() + "/APP.BAK"));
             }
         }
         DosError err;
         t("folder", dos::Replacement::begin("SUB", {}, &err).isOpen());
         t("folder error", err);
         t("missing folder", dos::Replacement::begin("NODIR/X", {}, &err).isOpen());
         t("missing folder error", err);
         // There is no SUB/NEW.GEO yet, so the commit has a backup name but nothing to back up.
         dos::Replacement fresh = dos::Replacement::begin("SUB/NEW.GEO", {}, &err);
         t("new", fresh.targetExisted());
         t("new write", fresh.file().write("n", 1));
         t("new commit", fresh.commit(w.root() + "/SUB/NEW.BAK"));
         dos::Replacement dropped = dos::Replacement::begin("APP.GEO", {}, &err);
         t("dropped write", dropped.file().write("dropped", 7));
         // The written bytes must not reach APP.GEO. Any temporary file left in one world and not
         // the other would show in contents().
         dropped.abandon();
     }},
};

// The parameter is an index into Sequences.
class MemoryDiskSameAsHost : public ::testing::TestWithParam<size_t> {};

// GoogleTest allows just letters, digits and underscores in these names, so "copying ranges"
// becomes copying_ranges. The cast to unsigned char is needed because isalnum is undefined for
// negative values.
std::string sequenceName(const ::testing::TestParamInfo<size_t>& info) {
    std::string n;
    for (const char* c = Sequences[info.param].name; *c; ++c)
        n += std::isalnum((unsigned char)*c) ? *c : '_';
    return n;
}

// Runs one sequence in a prepared world and returns its trace and the files it left. The files are
// put before the sequence can set any fault, so preparation is not disturbed.
std::pair<std::string, std::map<std::string, std::string>> runIn(World& w, const Sequence& s) {
    testkit::FaultsCleared faults;
    for (const auto& [name, bytes] : s.files) w.put(name, bytes);
    Trace t;
    s.run(t, w);
    // Faults still set by the sequence must not reach the reading of the contents below.
    fault::reset();
    return {t.out.str(), w.contents()};
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sequences, MemoryDiskSameAsHost,
                         ::testing::Range(size_t(0), std::size(Sequences)), sequenceName);

TEST_P(MemoryDiskSameAsHost, GivesTheSameResultsErrorsAndFiles) {
    const Sequence& s = Sequences[GetParam()];
    std::pair<std::string, std::map<std::string, std::string>> host, memory;
    {
        // Each world has a block of its own, so the host folder is left before the memory disk
        // starts. The two must not overlap: with a MemoryDisk alive, the host's run would go to it
        // too.
        HostWorld w;
        host = runIn(w, s);
    }
    {
        MemoryWorld w;
        memory = runIn(w, s);
    }
    EXPECT_EQ(memory.first, host.first);
    EXPECT_EQ(memory.second, host.second);
}

TEST(MemoryDisk, ReadsAtPositionsFromSeveralThreadsAtOnce) {
    MemoryDisk disk;
    Bytes big(1 << 20);
    // i * 7 alone repeats every 256 bytes, so a read from a wrong block would look right. The slow
    // term i / 509 shifts the pattern: the byte at 0 is 0, while the one at 512 is 3584 + 1, which
    // is 1 modulo 256.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + i / 509);
    disk.put("/BIG.BIN", big);
    File f = File::open("/BIG.BIN", dos::AccessRead, Create::No);
    ASSERT_TRUE(f.isOpen());
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            Bytes buf(4096);
            DosError e;
            // The threads start 512 bytes apart and read 4096, so their ranges overlap. Steps of
            // 16384 over 1 MiB give 64 reads per thread, all through the same File.
            for (long long at = k * 512; at + 4096 <= (long long)big.size(); at += 4 * 4096)
                if (f.readAt(at, buf.data(), buf.size(), e) != 4096 ||
                    !std::equal(buf.begin(), buf.end(), big.begin() + at))
                    ++wrong;
        });
    // Joining comes before the result is read, and also before the vector goes: destroying a
    // thread that is still joinable ends the program.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(MemoryDisk, TheApiPutsReadsAndListsFiles) {
    MemoryDisk disk;
    EXPECT_EQ(disk.currentFolder(), "/");
    // Neither /A nor /A/B exists at this point; put() makes the folders on the way.
    disk.put("/A/B/C.BIN", bytesOf("abc"));
    EXPECT_EQ(disk.get("/A/B/C.BIN"), bytesOf("abc"));
    // A folder and a missing name both give nullopt, so get() alone does not tell them apart;
    // list() does.
    EXPECT_EQ(disk.get("/A/B"), std::nullopt);
    EXPECT_EQ(disk.get("/A/B/D.BIN"), std::nullopt);
    EXPECT_EQ(disk.list("/A"), (std::vector<std::string>{"B"}));
    EXPECT_EQ(disk.list("/A/B/C.BIN"), std::nullopt);
    disk.setCurrentFolder("/A/B");
    EXPECT_EQ(disk.currentFolder(), "/A/B");
    EXPECT_EQ(disk.get("C.BIN"), bytesOf("abc"));
    EXPECT_TRUE(dos::fileExists("c.bin"));
    EXPECT_EQ(disk.get("C.BIN", MemoryDisk::View::Killed), std::nullopt);  // no crash yet
    disk.clear();
    // An empty folder gives an empty list, while something that is not a folder gives nullopt, as
    // for C.BIN above.
    EXPECT_EQ(disk.list("/"), (std::vector<std::string>{}));
    EXPECT_FALSE(dos::fileExists("/A/B/C.BIN"));
}

// EXPECT_DEATH runs the block in a child process, so the disks made there do not exist in this
// one. GoogleTest runs suites whose names end in DeathTest ahead of the others.
TEST(MemoryDiskDeathTest, ASecondDiskIsAProgrammingError) {
    EXPECT_DEATH(
        {
            MemoryDisk one;
            MemoryDisk two;
        },
        "second disk");
}

namespace {

// Replaces /A.BIN with `bytes` in one write and commits with /A.BAK as the backup; the
// commit's result.
DosError replaceA(const std::string& bytes) {
    DosError err = DosError::None;
    dos::Replacement r = dos::Replacement::begin("/A.BIN", {}, &err);
    if (!r.isOpen()) return err;
    // A short write counts as a failure too. The return then destroys the replacement without a
    // commit.
    if (r.file().write(bytes.data(), bytes.size()) != (long long)bytes.size())
        return r.file().lastError();
    return r.commit("/A.BAK");
}

std::optional<Bytes> in(const MemoryDisk& disk, const char* path, MemoryDisk::View view) {
    return disk.get(path, view);
}

}  // namespace

// A crash keeps what a killed process leaves and what a power cut leaves, and fails every
// call after it.
TEST(MemoryDiskCrash, AFileNeverSyncedIntoItsFolderIsLostInAPowerCut) {
    testkit::FaultsCleared faults;
    MemoryDisk disk;
    disk.put("/OLD.BIN", bytesOf("old"));
    // put() stores OLD.BIN as if it had long been on the device, while this file goes through the
    // file layer and has to earn its durability by syncing.
    File f = File::open("/NEW.BIN", dos::AccessReadWrite, Create::Truncate);
    ASSERT_EQ(f.write("abc", 3), 3);
    ASSERT_TRUE(f.sync());
    ASSERT_EQ(f.write("def", 3), 3);
    // The number counts from the last reset, so the current total plus one means the very next
    // counted call, here the sync.
    fault::crashAt(fault::totalCount() + 1);
    EXPECT_FALSE(f.sync());
    EXPECT_EQ(f.lastError(), DosError::IoError);
    EXPECT_TRUE(disk.crashed());

    using V = MemoryDisk::View;
    // A killed process loses no finished write: "def" was handed over before the crash, even
    // though its sync failed.
    EXPECT_EQ(in(disk, "/NEW.BIN", V::Killed), bytesOf("abcdef"));
    EXPECT_EQ(in(disk, "/NEW.BIN", V::PowerCut), std::nullopt);  // the folder was never synced
    EXPECT_EQ(in(disk, "/OLD.BIN", V::PowerCut), bytesOf("old"));
    EXPECT_EQ(disk.list("/", V::Killed), (std::vector<std::string>{"NEW.BIN", "OLD.BIN"}));
    EXPECT_EQ(disk.list("/", V::PowerCut), (std::vector<std::string>{"OLD.BIN"}));

    // Everything fails from now on, as on a device that went away.
    fault::reset();
    DosError err = DosError::None;
    // The reset above takes back the order to crash, but the disk remembers that it has crashed
    // and keeps refusing.
    EXPECT_FALSE(File::open("/OLD.BIN", dos::AccessRead, Create::No, &err).isOpen());
    EXPECT_EQ(err, DosError::IoError);
    EXPECT_EQ(f.write("x", 1), -1);
    EXPECT_EQ(dos::removeFile("/OLD.BIN"), DosError::IoError);
    // The file is still on the disk; false here means that it could not be reached.
    EXPECT_FALSE(dos::fileExists("/OLD.BIN"));
    EXPECT_EQ(disk.get("/NEW.BIN"), bytesOf("abcdef"));  // the disk itself stays readable

    disk.clear();
    EXPECT_FALSE(disk.crashed());
    EXPECT_TRUE(File::open("/X", dos::AccessWrite, Create::Truncate).isOpen());
}

TEST(MemoryDiskCrash, ARenameNotYetSyncedIsStillTheOldNameAfterAPowerCut) {
    testkit::FaultsCleared faults;
    MemoryDisk disk;
    using V = MemoryDisk::View;
    // How many file operations a whole replacement makes; its last one flushes the folder.
    disk.put("/A.BIN", bytesOf("old"));
    // A trial run without a crash, to learn the number of calls. The loop then crashes at every
    // one of them in turn.
    ASSERT_EQ(replaceA("new"), DosError::None);
    const long calls = fault::totalCount();
    for (long n = 1; n <= calls + 1; ++n) {
        SCOPED_TRACE(n);
        // clear() drops the files and the crashed state of the round before. The reset comes after
        // the disk is prepared and just ahead of crashAt, so that n counts the calls of replaceA
        // alone.
        disk.clear();
        disk.put("/A.BIN", bytesOf("old"));
        fault::reset();
        fault::crashAt(n);
        const DosError result = replaceA("new");
        // The extra round with n = calls + 1 must finish without a crash, which proves that the
        // trial run's count covers the whole replacement.
        EXPECT_EQ(disk.crashed(), n <= calls);
        if (!disk.crashed()) {
            EXPECT_EQ(result, DosError::None);
            continue;
        }
        const std::optional<Bytes> killed = in(disk, "/A.BIN", V::Killed),
                                   cut = in(disk, "/A.BIN", V::PowerCut);
        // A missing file is nullopt and equals neither value, so this also rules out a moment
        // without any /A.BIN, as well as one with a partly written file.
        EXPECT_TRUE(killed == bytesOf("old") || killed == bytesOf("new"));
        EXPECT_TRUE(cut == bytesOf("old") || cut == bytesOf("new"));
        if (n == calls) {
            // Renamed but the folder not flushed: killed, the new file is in place; after a
            // power cut the name still holds the old one, and the backup name is not there.
            EXPECT_EQ(killed, bytesOf("new"));
            EXPECT_EQ(in(disk, "/A.BAK", V::Killed), bytesOf("old"));
            EXPECT_EQ(cut, bytesOf("old"));
            EXPECT_EQ(disk.list("/", V::PowerCut), (std::vector<std::string>{"A.BIN"}));
        }
        // A crash at the very first call must leave no temporary file in the folder.
        if (n == 1) {
            EXPECT_EQ(disk.list("/", V::Killed), (std::vector<std::string>{"A.BIN"}));
        }
    }
}

// A backup in a folder other than the target's was renamed into place but its folder never
// flushed: a power cut after the commit left the new target and the older backup, and the
// version before the commit nowhere.
TEST(MemoryDiskCrash, ABackupInAnotherFolderSurvivesAPowerCutAfterTheCommit) {
    testkit::FaultsCleared faults;
    MemoryDisk disk;
    for (bool older : {false, true}) {
        SCOPED_TRACE(older ? "with an older backup" : "without an older backup");
        disk.clear();
        // clear() ends the crash of the first round; this takes back its crashAt and starts the
        // count anew.
        fault::reset();
        disk.put("/d/A.BIN", bytesOf("old"));
        disk.makeFolder("/d/bak");
        if (older) disk.put("/d/bak/A.BAK", bytesOf("older"));
        DosError err = DosError::None;
        dos::Replacement r = dos::Replacement::begin("/d/A.BIN", {}, &err);
        ASSERT_TRUE(r.isOpen());
        ASSERT_EQ(r.file().write("new", 3), 3);
        ASSERT_EQ(r.commit("/d/bak/A.BAK"), DosError::None);
        // The commit has already returned success, so what it promised must hold. The crash is put
        // on the next call, and the open below serves just to set it off.
        fault::crashAt(fault::totalCount() + 1);
        EXPECT_FALSE(File::open("/d/A.BIN", dos::AccessRead, Create::No).isOpen());
        ASSERT_TRUE(disk.crashed());
        EXPECT_EQ(disk.get("/d/A.BIN", MemoryDisk::View::PowerCut), bytesOf("new"));
        // In the second round an A.BAK holding "older" was there already, so finding "old" shows
        // that the new backup's rename reached the device.
        EXPECT_EQ(disk.get("/d/bak/A.BAK", MemoryDisk::View::PowerCut), bytesOf("old"));
    }
}
