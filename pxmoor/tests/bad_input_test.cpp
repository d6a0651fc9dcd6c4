// A catalogue of hostile application files and icons for the built pxmoor, run in a
// pseudo-terminal of 80 x 50 of its own: start-up files it must refuse with its designed
// message and exit code 99, files whose damaged icon it must open and edit without harm,
// and files that its load command must answer on the prompt line. Whatever happens, the
// program never crashes or hangs, and a file it only read is left exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/bytes.h"
#include "testkit/geode_builder.h"
#include "testkit/icon_builder.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

namespace {

using testkit::ByteBuilder;
using testkit::Bytes;
using testkit::TempDir;

constexpr uint16_t TypeVga = 0x10C6, TypeMono = 0x10C1, TypeCga = 0x10E1;
const std::string NotGeos = "File not found or no GEOS-file";
const std::string NoIcon = "Icon not found";
// What standard error gets for a file without the signature: the message, then the cause.
const std::string NotGeosReport = NotGeos + "\npxmoor: app.geo: not a GEOS file";
const std::string CantSave = "Can't save icon (file might be corrupted)";

// Keys as an xterm in application-cursor mode sends them, and Alt as Esc plus a letter.
const std::string KeyRight = "\x1bOC", KeyDown = "\x1bOB", KeyUp = "\x1bOA", KeyLeft = "\x1bOD";
const std::string KeyPgDn = "\x1b[6~", KeyHome = "\x1b[1~";
const std::string AltF =
                      "\x1b"
                      "f",
                  AltX =
                      "\x1b"
                      "x",
                  AltY =
                      "\x1b"
                      "y",
                  AltR = "\x1br", AltM = "\x1bm";

// ---------------------------------------------------------------------------------------
// pxmoor in a pseudo-terminal: keys are written to it, everything it shows is collected
// and searched, standard error goes to a file. With TESTKIT_VALGRIND set it runs under
// memcheck (its waits scaled up), and a report fails the test once the program has ended.

class PtyRun {
  public:
    PtyRun(const TempDir& dir, const std::string& fileName) : dir_(dir) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        (void)::fcntl(master_, F_SETFD, FD_CLOEXEC);
        const std::string slave = ::ptsname(master_);
        struct winsize ws {};
        ws.ws_col = 80;
        ws.ws_row = 50;
        (void)::ioctl(master_, TIOCSWINSZ, &ws);
        const std::string errPath = dir.file("pxmoor-stderr.txt");
        // The words and their pointers are made before the fork: the child only starts them.
        words_ = testkit::memcheckCommand(testkit::binPath("pxmoor"), log_);
        if (!log_.empty()) waitSeconds_ *= testkit::MemcheckSlowdown;
        words_.push_back(fileName);
        std::vector<char*> argv;
        for (std::string& w : words_) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            int s = ::open(slave.c_str(), O_RDWR);
            if (s < 0) ::_exit(126);
            (void)::ioctl(s, TIOCSCTTY, 0);
            (void)::ioctl(s, TIOCSWINSZ, &ws);
            int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (e < 0) ::_exit(126);
            ::dup2(s, 0);
            ::dup2(s, 1);
            ::dup2(e, 2);
            if (s > 2) ::close(s);
            if (e > 2) ::close(e);
            if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
            ::setenv("TERM", "xterm-256color", 1);
            ::setenv("LANG", "C.UTF-8", 1);
            ::setenv("LC_ALL", "C.UTF-8", 1);
            // valgrind, when memcheck is on, is found on the PATH.
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyRun() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (master_ >= 0) ::close(master_);
        // The report of a run the test gave up on, killed before it could end.
        if (!log_.empty()) std::remove(log_.c_str());
    }

    void send(const std::string& bytes) { (void)::write(master_, bytes.data(), bytes.size()); }
    // A lone Esc: the program waits a moment for a letter that would make it an Alt key,
    // so nothing else is sent until its answer shows.
    bool escape(const std::string& answer) {
        const size_t from = shown_.size();
        send("\x1b");
        return waitFor(answer, from);
    }

    // Remembers how much has been shown; waitForNew looks only at what comes after.
    void mark() { mark_ = shown_.size(); }
    // Waits until `text` shows after the mark; false when the program ends or time is up.
    bool waitForNew(const std::string& text) { return waitFor(text, mark_); }
    bool waitFor(const std::string& text, size_t from) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds_);
        while (shown_.find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !pump(50)) {
                return shown_.find(text, from) != std::string::npos;
            }
        }
        return true;
    }
    // Waits until one of the texts shows after the mark: its index, or -1.
    int waitForAny(const std::vector<std::string>& texts) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds_);
        for (;;) {
            for (size_t i = 0; i < texts.size(); ++i)
                if (shownSinceMark(texts[i])) return int(i);
            if (std::chrono::steady_clock::now() > deadline || !pump(50)) return -1;
        }
    }
    bool shownSinceMark(const std::string& text) const {
        return shown_.find(text, mark_) != std::string::npos;
    }

    // The exit code once the program has ended (-1 after a timeout, -2 after a signal).
    int exitCode() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds_);
        while (!ended_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                ended_ = true;
                status_ = status;
                testkit::checkMemcheckLog("pxmoor", log_);
                log_.clear();
                break;
            }
            pump(20);
        }
        if (!ended_) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -2;
    }
    std::string errors() const { return testkit::textOf(dir_.read("pxmoor-stderr.txt")); }

  private:
    // Collects what the program shows for up to `ms` milliseconds; false once it has ended.
    bool pump(int ms) {
        struct pollfd p {
            master_, POLLIN, 0
        };
        int r = ::poll(&p, 1, ms);
        if (r > 0) {
            char buf[4096];
            for (;;) {
                ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) {
                    shown_.append(buf, size_t(n));
                    continue;
                }
                if (n < 0 && errno == EAGAIN) break;
                return false;  // the terminal's other side is gone
            }
        }
        return true;
    }

    const TempDir& dir_;
    std::vector<std::string> words_;  // what starts the program, its file name last
    std::string log_;                 // memcheck's report of this run, or ""
    int waitSeconds_ = 20;            // the longest wait for an answer or the end
    int master_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::string shown_;  // everything the program wrote to the terminal, as UTF-8
    size_t mark_ = 0;
};

// Ends the painter with Esc and J and checks that it ended normally.
void terminate(PtyRun& run, const std::string& what) {
    EXPECT_TRUE(run.escape("Terminate program")) << what;
    run.send("j");
    EXPECT_EQ(run.exitCode(), 0) << what;
    EXPECT_EQ(run.errors(), "") << what;
}

// ---------------------------------------------------------------------------------------
// Files

Bytes vgaIcon() {
    return testkit::storedIcon(testkit::StoredKindVga, 48, 30,
                               [](int x, int y) { return (x * y) % 7 == 0 ? -1 : x % 16; });
}

// The typical application with these icons, and where its parts landed.
testkit::BuiltGeode application(const std::vector<testkit::IconSpec>& icons) {
    return testkit::buildGeode(testkit::applicationSpec(icons, "BADI", 7));
}
testkit::BuiltGeode goodApplication() {
    return application({{TypeVga, vgaIcon()}, {TypeMono, Bytes(20, 0)}});
}

// The application with `spec` changed before it is built.
template <typename Change>
Bytes changed(Change change) {
    testkit::GeodeSpec spec =
        testkit::applicationSpec({{TypeVga, vgaIcon()}, {TypeMono, Bytes(20, 0)}}, "BADI", 7);
    change(spec);
    return testkit::buildGeode(spec).bytes;
}

Bytes patched(Bytes b, size_t at, uint16_t word) {
    return ByteBuilder().bytes(b).putU16(at, word).get();
}

// The stored header of a VGA icon: kind, header width and height, tag, element size, width,
// height, compaction, format; then `data`.
Bytes storedForm(uint16_t width, uint16_t height, uint8_t compaction, uint8_t format,
                 const Bytes& data, uint8_t tag = 0x1A) {
    return ByteBuilder()
        .u8(testkit::StoredKindVga)
        .u16(48)
        .u16(30)
        .u8(tag)
        .u16(uint16_t(6 + data.size()))
        .u16(width)
        .u16(height)
        .u8(compaction)
        .u8(format)
        .bytes(data)
        .get();
}

struct Case {
    std::string what;
    Bytes bytes;
    // A save into this file must be refused: it would destroy the way to the icon.
    bool saveRefused = false;
};

// Runs pxmoor on each file and expects the refusal `message` with exit code 99.
void expectRefusedAtStart(const std::vector<Case>& cases, const std::string& message) {
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("app.geo", c.bytes);
        PtyRun run(dir, "app.geo");
        EXPECT_EQ(run.exitCode(), 99) << c.what;
        EXPECT_EQ(run.errors(), message + "\n") << c.what;
        EXPECT_EQ(dir.read("app.geo"), c.bytes) << c.what;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"app.geo", "pxmoor-stderr.txt"})) << c.what;
    }
}

TEST(BadApplication, TheUntouchedFileOpens) {
    TempDir dir;
    dir.write("app.geo", goodApplication().bytes);
    PtyRun run(dir, "app.geo");
    EXPECT_TRUE(run.waitForNew("BADI.7"));
    terminate(run, "good file");
}

TEST(BadApplication, WithoutTheSignatureItIsNoGeosFile) {
    const Bytes good = goodApplication().bytes;
    std::vector<Case> cases;
    for (size_t n = 0; n < 4; ++n)
        cases.push_back({"cut to " + std::to_string(n) + " bytes", testkit::slice(good, 0, n)});
    for (size_t i = 0; i < 4; ++i) {
        Bytes b = good;
        b[i] ^= 0x20;
        cases.push_back({"signature byte " + std::to_string(i) + " changed", b});
    }
    cases.push_back({"signature words swapped",
                     ByteBuilder().bytes(good).putBytes(0, {0xCF, 0x53, 0xC7, 0x45}).get()});
    cases.push_back(
        {"0x1A where the signature begins", ByteBuilder().bytes(good).putU8(0, 0x1A).get()});
    expectRefusedAtStart(cases, NotGeosReport);

    // A folder of that name cannot be read.
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("app.geo").c_str(), 0755), 0);
    PtyRun run(dir, "app.geo");
    EXPECT_EQ(run.exitCode(), 99);
    EXPECT_EQ(run.errors(), NotGeos + "\npxmoor: app.geo: a folder, not a file\n");
}

// Cut at each record boundary in front of the VGA entry of the icon list: the entry cannot
// be read whole, so there is no icon of the start-up type.
TEST(BadApplication, CutBeforeItsIconEntryItHasNoIcon) {
    const testkit::BuiltGeode g = goodApplication();
    const testkit::BuiltResource& core = g.resources[0];
    const testkit::BuiltResource& app = g.resources[1];
    const uint32_t listData = app.position + app.chunks[1].offset;
    std::vector<std::pair<std::string, uint32_t>> cuts = {
        {"signature only", 4},
        {"the fixed header", 192},
        {"in front of the counts", 208},
        {"in front of the root reference", 220},
        {"root handle without its resource", 222},
        {"in front of the token copy", 256},
        {"in front of the tables", 288},
        {"in front of the size table", g.sizeTable},
        {"in front of the position table", g.positionTable},
        {"position table without resource 1", g.positionTable + 4},
        {"in front of the third table", g.thirdTable},
        {"in front of resource 0", core.position},
        {"in front of resource 1", app.position},
        {"resource 1's header cut", app.position + 11},
        {"in front of resource 1's handle table", app.position + 22},
        {"in front of the root chunk's size word", app.position + app.chunks[0].offset - 2},
        {"root chunk before its list handle", app.position + app.chunks[0].offset + 20},
        {"in front of the icon list's size word", listData - 2},
        {"in front of the icon list", listData},
        {"VGA entry without its resource number", listData + 4},
    };
    std::vector<Case> cases;
    for (const auto& [what, at] : cuts) cases.push_back({what, testkit::slice(g.bytes, 0, at)});
    expectRefusedAtStart(cases, NoIcon);
}

// Tables and references that point nowhere, counts at 0, 1 and 65535, and icon lists that
// hold no usable entry of the start-up type.
TEST(BadApplication, ReferencesAndCountsThatLeadToNoIcon) {
    const testkit::BuiltGeode g = goodApplication();
    const testkit::BuiltResource& app = g.resources[1];
    const uint32_t listData = app.position + app.chunks[1].offset;
    const std::vector<Case> cases = {
        {"no resources", patched(g.bytes, 208, 0)},
        {"one resource: the root's is beyond", patched(g.bytes, 208, 1)},
        {"resource 1 at offset 0",
         ByteBuilder().bytes(g.bytes).putU32(g.positionTable + 4, 0).get()},
        {"resource 1 past the end",
         ByteBuilder().bytes(g.bytes).putU32(g.positionTable + 4, uint32_t(g.bytes.size())).get()},
        {"resource 1 at 4294967295",
         ByteBuilder().bytes(g.bytes).putU32(g.positionTable + 4, 0xFFFFFFFFu).get()},
        {"65535 entries in the first skipped table", patched(g.bytes, 210, 65535)},
        {"65535 entries in the second skipped table", patched(g.bytes, 212, 65535)},
        {"root handle 0", patched(g.bytes, 220, 0)},
        {"root handle 65535", patched(g.bytes, 220, 65535)},
        {"root handle in front of the handle table", patched(g.bytes, 220, 30)},
        {"root resource 255", patched(g.bytes, 222, 255)},
        {"root resource 65535", patched(g.bytes, 222, 65535)},
        {"handle table of 0 entries", patched(g.bytes, app.position + 10, 0)},
        {"handle table of 1 entry: the list is outside", patched(g.bytes, app.position + 10, 1)},
        {"handle table at 65535", patched(g.bytes, app.position + 2, 65535)},
        // Every data offset then lies inside the handle table: no chunk holds data.
        {"handle table of 65535 entries", patched(g.bytes, app.position + 10, 65535)},
        {"block size 0: every chunk beyond it", patched(g.bytes, app.position + 8, 0)},
        {"list handle points back at the root chunk",
         patched(g.bytes, app.position + app.chunks[0].offset + 20, app.chunks[0].handle)},
        {"list handle 0", patched(g.bytes, app.position + app.chunks[0].offset + 20, 0)},
        {"list entry free", patched(g.bytes, app.position + app.chunks[1].handle, 0)},
        {"list entry an empty chunk",
         patched(g.bytes, app.position + app.chunks[1].handle, 0xFFFF)},
        {"list data offset in front of the handle table",
         patched(g.bytes, app.position + app.chunks[1].handle, 10)},
        {"list of size 0", patched(g.bytes, listData - 2, 0)},
        {"VGA entry naming resource 0", patched(g.bytes, listData + 4, 0)},
        {"VGA type code with 0x1A in its low byte", patched(g.bytes, listData, 0x101A)},
        {"only monochrome and CGA icons, the VGA type nowhere",
         application({{TypeMono, Bytes(20, 0)}, {TypeCga, Bytes(20, 0)}}).bytes},
        {"a list of 65535 bytes with no VGA entry, at the end of the file",
         changed([](testkit::GeodeSpec& s) {
             s.resources[1].chunks.resize(2);
             s.resources[1].chunks[1] = testkit::GeodeChunk::of(
                 testkit::iconListData({{TypeMono, 0x24, 1}, {TypeCga, 0x26, 1}}));
             s.resources[1].chunks[1].sizeWord = 65535;
         })},
    };
    expectRefusedAtStart(cases, NoIcon);
}

// A VGA icon is found, but its stored form is damaged: the painter opens it (an icon of
// 0 x 0 pixels, or what its header and the bytes there make of it), and painting, filling,
// mirroring and adjusting it do no harm. Nothing is saved, so the file stays as it was.
// Files whose VGA icon is found but damaged: its stored form, or its chunk.
std::vector<Case> damagedIconFiles() {
    const Bytes full = vgaIcon();
    std::vector<Case> icons = {
        {"no stored form at all", {}},
        {"tag 0x1B instead of 0x1A", storedForm(48, 30, 1, 0x11, {0x00, 0xFF}, 0x1B)},
        {"width and height 65535", storedForm(65535, 65535, 1, 0x11, {0x80, 0xFF})},
        {"width 65535, height 1", storedForm(65535, 1, 1, 0x11, {0x80, 0xFF})},
        {"width 0", storedForm(0, 30, 1, 0x11, {0x80, 0xFF})},
        {"height 0", storedForm(48, 0, 1, 0x11, {0x80, 0xFF})},
        {"1000 x 1000 with 2 bytes of rows", storedForm(1000, 1000, 1, 0x11, {0x80, 0xFF})},
        {"4096 x 1600, near the largest the painter takes",
         storedForm(4096, 1600, 1, 0x11, {0x80, 0xFF})},
        {"format 0xFF", storedForm(48, 30, 1, 0xFF, {0x80, 0x0F})},
        {"format 0x1A", storedForm(48, 30, 1, 0x1A, {0x80, 0x0F})},
        {"literal run past the end", storedForm(48, 30, 1, 0x11, {0x7F, 0x12})},
        {"plain rows, far too few", storedForm(48, 30, 0, 0x11, {0x12, 0x34})},
        {"rows of 0x1A bytes", storedForm(48, 30, 1, 0x11, {0xC6, 0x1A, 0xC6, 0x1A})},
        {"the stored form cut in half", testkit::slice(full, 0, full.size() / 2)},
    };
    for (size_t n = 1; n < 14; ++n)
        icons.push_back({"stored header cut to " + std::to_string(n), testkit::slice(full, 0, n)});

    std::vector<Case> cases;
    for (const Case& icon : icons)
        cases.push_back({icon.what, application({{TypeVga, icon.bytes}}).bytes});
    // The icon's chunk itself is out of reach or contradicts its resource.
    const testkit::BuiltGeode g = goodApplication();
    const testkit::BuiltResource& app = g.resources[1];
    const uint32_t listData = app.position + app.chunks[1].offset;
    cases.push_back(
        {"icon handle outside the handle table", patched(g.bytes, listData + 2, 0x400)});
    cases.push_back({"icon in resource 255", patched(g.bytes, listData + 4, 255)});
    // References that point back: the icon entry names the icon list, or the root chunk.
    cases.push_back({"icon entry naming the icon list itself",
                     patched(g.bytes, listData + 2, app.chunks[1].handle), true});
    cases.push_back({"icon entry naming the root chunk",
                     patched(g.bytes, listData + 2, app.chunks[0].handle), true});
    cases.push_back({"icon handle whose data offset is the root chunk's",
                     patched(g.bytes, app.position + app.chunks[2].handle, app.chunks[0].offset),
                     true});
    cases.push_back({"icon chunk's size word 65535",
                     patched(g.bytes, app.position + app.chunks[2].offset - 2, 65535)});
    cases.push_back({"icon data offset 65535, past the block",
                     patched(g.bytes, app.position + app.chunks[2].handle, 0xFFFE)});
    cases.push_back({"file cut inside the icon's data",
                     testkit::slice(g.bytes, 0, app.position + app.chunks[2].offset + 40)});

    return cases;
}

TEST(BadIcon, OpensAndEditsWithoutHarm) {
    const std::vector<Case> cases = damagedIconFiles();
    // Every editing command that works on the whole icon, and the cursor at its edges; then
    // the icon erased, adjusted to the standard size (J answers the question asked for any
    // other size) and edited once more.
    // Move mode takes the four arrows and ends with Return; X asks before it erases.
    const std::string edits = KeyRight + KeyDown + "\r" + KeyPgDn + KeyPgDn + "\r" + "+" + " " +
                              AltF + AltX + AltY + AltM + KeyRight + KeyDown + KeyLeft + KeyUp +
                              "\r" + KeyHome + KeyLeft + KeyUp + AltF + "xj" + AltR + "j" + " " +
                              KeyPgDn + AltF + AltX;
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("app.geo", c.bytes);
        PtyRun run(dir, "app.geo");
        // An icon taller than 32 pixels covers the status rows: the title row shows always.
        EXPECT_TRUE(run.waitForNew("Pixmoor")) << c.what;
        run.send(edits);
        terminate(run, c.what);
        EXPECT_EQ(dir.read("app.geo"), c.bytes) << c.what;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"app.geo", "pxmoor-stderr.txt"})) << c.what;
    }
}

// Saving into a file with a damaged icon or contradictory tables either works, and the
// previous file is the backup, or says that it failed and leaves the file as it was.
TEST(BadIcon, SavingIntoTheDamagedFileKeepsThePreviousFile) {
    std::vector<Case> cases = damagedIconFiles();
    const testkit::BuiltGeode g = goodApplication();
    const testkit::BuiltResource& app = g.resources[1];
    cases.push_back({"resource 1's size table entry 0", patched(g.bytes, g.sizeTable + 2, 0)});
    cases.push_back({"resource 1 larger than the file", patched(g.bytes, g.sizeTable + 2, 65535)});
    cases.push_back({"block size smaller than the icon's end",
                     patched(g.bytes, app.position + 8, app.chunks[2].offset)});
    int saved = 0, refused = 0;
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("app.geo", c.bytes);
        PtyRun run(dir, "app.geo");
        EXPECT_TRUE(run.waitForNew("Pixmoor")) << c.what;
        run.mark();
        run.send("s");
        EXPECT_TRUE(run.waitForNew("Save in same file")) << c.what;
        run.mark();
        run.send("y");
        // Esc either dismisses the error, or (after a save) asks whether to end.
        run.send("\x1b");
        const int answer = run.waitForAny({"Terminate program", CantSave});
        ASSERT_NE(answer, -1) << c.what;
        if (c.saveRefused) {
            EXPECT_EQ(answer, 1) << c.what;
        }
        if (answer == 1) {
            ++refused;
            EXPECT_TRUE(run.escape("Terminate program")) << c.what;
            run.send("j");
            EXPECT_EQ(run.exitCode(), 0) << c.what;
            EXPECT_EQ(dir.read("app.geo"), c.bytes) << c.what;
            EXPECT_FALSE(dir.exists("app.bak")) << c.what;
        } else {
            ++saved;
            run.send("j");
            EXPECT_EQ(run.exitCode(), 0) << c.what;
            EXPECT_EQ(dir.read("app.bak"), c.bytes) << c.what;
            // The saved file opens again with its VGA icon: the painter takes commands.
            TempDir again;
            again.write("app.geo", dir.read("app.geo"));
            PtyRun reopened(again, "app.geo");
            EXPECT_TRUE(reopened.waitForNew("Pixmoor")) << c.what;
            terminate(reopened, c.what + ", saved and opened again");
        }
        EXPECT_EQ(run.errors(), "") << c.what;
    }
    // Both outcomes occur, so that the table tests each of them.
    EXPECT_GT(saved, 0);
    EXPECT_GT(refused, 0);
}

// Saving the good icon into other, hostile files ("save in existing file"), one after the
// other in one run: a file that is no GEOS file is refused on the prompt line; otherwise
// the save works (the target's backup is its previous bytes) or says it failed (the target
// keeps its bytes). The file the painter started with is never touched.
TEST(BadApplication, SavingIntoHostileExistingFiles) {
    const testkit::BuiltGeode g = goodApplication();
    std::vector<Case> targets = damagedIconFiles();
    targets.push_back({"an empty file", {}});
    targets.push_back({"signature only", testkit::slice(g.bytes, 0, 4)});
    targets.push_back({"no resources", patched(g.bytes, 208, 0)});
    targets.push_back({"root handle 65535", patched(g.bytes, 220, 65535)});
    targets.push_back({"resource 1's size table entry 0", patched(g.bytes, g.sizeTable + 2, 0)});
    TempDir dir;
    dir.write("app.geo", g.bytes);
    for (size_t i = 0; i < targets.size(); ++i)
        dir.write("t" + std::to_string(i) + ".geo", targets[i].bytes);

    PtyRun run(dir, "app.geo");
    EXPECT_TRUE(run.waitForNew("BADI.7"));
    std::vector<int> answers;
    for (size_t i = 0; i < targets.size(); ++i) {
        const Case& c = targets[i];
        run.mark();
        run.send("s");
        ASSERT_TRUE(run.waitForNew("Save in same file")) << c.what;
        run.mark();
        run.send("n");
        // The terminal is sent only what changed on the prompt line: "Save in " stays.
        ASSERT_TRUE(run.waitForNew("existing file")) << c.what;
        run.mark();
        run.send("y");
        ASSERT_TRUE(run.waitForNew("name:")) << c.what;
        run.mark();
        run.send("t" + std::to_string(i) + ".geo\r");
        run.send("\x1b");  // dismisses a message, or asks whether to end
        const int answer = run.waitForAny({"Terminate program", NotGeos, CantSave});
        ASSERT_NE(answer, -1) << c.what;
        if (answer != 0) {
            ASSERT_TRUE(run.escape("Terminate program")) << c.what;
        }
        run.send("n");
        answers.push_back(answer);
    }
    terminate(run, "after the saves");
    EXPECT_EQ(dir.read("app.geo"), g.bytes);
    EXPECT_FALSE(dir.exists("app.bak"));
    for (size_t i = 0; i < targets.size(); ++i) {
        const Case& c = targets[i];
        const std::string name = "t" + std::to_string(i);
        const bool geos = c.bytes.size() >= 4;
        EXPECT_EQ(answers[i] == 1, !geos) << c.what;
        if (c.saveRefused) {
            EXPECT_EQ(answers[i], 2) << c.what;
        }
        if (answers[i] != 0 || dir.read(name + ".geo") == c.bytes) {
            // Refused, failed, or nothing to save into: the file is as it was.
            EXPECT_EQ(dir.read(name + ".geo"), c.bytes) << c.what;
            EXPECT_FALSE(dir.exists(name + ".bak")) << c.what;
        } else {
            EXPECT_EQ(dir.read(name + ".bak"), c.bytes) << c.what;
        }
    }
}

// Tokens typed for a new copy that give no usable DOS name are answered with "Can't create
// new file": nothing is created and the current file stays current. Typed control
// characters (0x1A among them) are not taken into the line at all.
TEST(BadApplication, NewCopyTokensThatNameNoFile) {
    const std::vector<std::string> typed = {"",           ".5",     "    .12",
                                            "\x1A\x1A.5", "../X.5", "A\\B.5",
                                            "C:AB.5",     "A*.5",   "\x1A\x1A\x1A\x1A"};
    const Bytes app = goodApplication().bytes;
    TempDir dir;
    dir.write("app.geo", app);
    PtyRun run(dir, "app.geo");
    EXPECT_TRUE(run.waitForNew("BADI.7"));
    for (const std::string& t : typed) {
        const std::string what = testkit::hex(testkit::bytesOf(t));
        run.mark();
        run.send("s");
        ASSERT_TRUE(run.waitForNew("Save in same file")) << what;
        run.mark();
        run.send("n");
        ASSERT_TRUE(run.waitForNew("existing file")) << what;
        run.mark();
        run.send("n");
        ASSERT_TRUE(run.waitForNew("icon-name")) << what;
        run.mark();
        run.send(t + "\r");
        ASSERT_TRUE(run.waitForNew("Can't create new file")) << what;
        run.send(" ");  // any key dismisses the error
        ASSERT_TRUE(run.escape("Terminate program")) << what;
        run.send("n");
    }
    terminate(run, "after the tokens");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"app.geo", "pxmoor-stderr.txt"}));
    EXPECT_EQ(dir.read("app.geo"), app);
}

// The load command on hostile files: one that is no GEOS file is answered on the prompt
// line; one without a usable icon of the current type changes nothing; one whose icon is
// damaged is loaded. The painter goes on in every case, and no file is written.
TEST(BadApplication, TheLoadCommandAnswersEveryFile) {
    const testkit::BuiltGeode g = goodApplication();
    const testkit::BuiltResource& app = g.resources[1];
    const uint32_t listData = app.position + app.chunks[1].offset;
    struct LoadCase {
        std::string what;
        Bytes bytes;
        bool notGeos;                                     // answered with the error line
        std::optional<std::string> typed = std::nullopt;  // the name typed; else fN.geo
    };
    const std::vector<LoadCase> cases = {
        {"an empty file", {}, true},
        {"three bytes of the signature", testkit::slice(g.bytes, 0, 3), true},
        {"a text with 0x1A", testkit::bytesOf(std::string(300, 'T') + "\x1A"), true},
        {"signature only", testkit::slice(g.bytes, 0, 4), false},
        {"cut in front of the icon list", testkit::slice(g.bytes, 0, listData), false},
        {"no resources", patched(g.bytes, 208, 0), false},
        {"root handle 65535", patched(g.bytes, 220, 65535), false},
        {"list points back at the root",
         patched(g.bytes, app.position + app.chunks[0].offset + 20, app.chunks[0].handle), false},
        {"icon of 65535 x 65535",
         application({{TypeVga, storedForm(65535, 65535, 1, 0x11, {0x80, 0xFF})}}).bytes, false},
        {"icon without its tag",
         application({{TypeVga, storedForm(48, 30, 1, 0x11, {0x80, 0xFF}, 0x1B)}}).bytes, false},
        {"icon cut inside its data",
         testkit::slice(g.bytes, 0, app.position + app.chunks[2].offset + 40), false},
        // Names that open no file; 0x1A typed is not taken into the line.
        {"nothing typed", {}, true, ""},
        {"only 0x1A typed", {}, true, "\x1A"},
        {"the folder itself", {}, true, "."},
        {"a file in a missing folder", {}, true, "nosuch/f0.geo"},
    };
    TempDir dir;
    dir.write("app.geo", g.bytes);
    for (size_t i = 0; i < cases.size(); ++i)
        if (!cases[i].typed) dir.write("f" + std::to_string(i) + ".geo", cases[i].bytes);
    const std::vector<std::string> before = dir.list();

    PtyRun run(dir, "app.geo");
    EXPECT_TRUE(run.waitForNew("BADI.7"));
    for (size_t i = 0; i < cases.size(); ++i) {
        const LoadCase& c = cases[i];
        run.mark();
        run.send("l");
        ASSERT_TRUE(run.waitForNew("Filename:")) << c.what;
        run.mark();
        run.send(c.typed.value_or("f" + std::to_string(i) + ".geo") + "\r");
        if (c.notGeos) {
            EXPECT_TRUE(run.waitForNew(NotGeos)) << c.what;
            run.send(" ");  // any key dismisses the error
        }
        // The painter takes commands again: Esc asks whether to end, N goes on.
        ASSERT_TRUE(run.escape("Terminate program")) << c.what;
        EXPECT_EQ(run.shownSinceMark(NotGeos), c.notGeos) << c.what;
        run.send("n");
    }
    terminate(run, "after the loads");
    EXPECT_EQ(dir.read("app.geo"), g.bytes);
    for (size_t i = 0; i < cases.size(); ++i)
        if (!cases[i].typed) {
            EXPECT_EQ(dir.read("f" + std::to_string(i) + ".geo"), cases[i].bytes) << cases[i].what;
        }
    std::vector<std::string> after = before;
    after.push_back("pxmoor-stderr.txt");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(dir.list(), after);
}

}  // namespace
