// Runs the built painter in a real terminal (tmux) once for every single file fault that a
// session can meet: open the file, paint, save (into the same file, into another existing
// file, or into a new copy named by a token over an unrelated file of that name), quit.
// The faults are the nth open, read, write, seek, link, sync, rename, remove and close for
// every n that a clean session makes (and one more), a short write of each write, and full
// disks at several byte counts; the counts come from the same session run in this process
// on an in-memory screen. Every session must end: with exit code 99 and the start-up
// message when the file could not be read, else normally, and a save is all or nothing: it
// succeeded whole, or it is shown as failed and the file saved into and its older backup
// hold exactly what they held before (a new copy whose icon failed is the one designed
// exception: the copy is in place without the icon). The same faults meet --import and
// --export of the built program, and, in this process, a PNG picture loaded with L and
// saved with S.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dos/fault.h"
#include "dos/keyboard.h"
#include "dos/screen.h"
#include "pxmoor/icon_png.h"
#include "pxmoor/painter.h"
#include "pxmoor/painting_grid.h"
#include "testkit/fault_guard.h"
#include "testkit/geode_builder.h"
#include "testkit/icon_builder.h"
#include "testkit/png_builder.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"
#include "testkit/tmux_session.h"

using dos::fault::Op;
using testkit::Bytes;
using testkit::TempDir;

namespace {

const std::string SaveFailed = " Can't save icon (file might be corrupted) ! ";
const std::string CreateFailed = " Can't create new file ! ";
const std::string NoGeosShown = " File not found or no GEOS-file ! ";
const std::string NoFile = "File not found or no GEOS-file\n";
// What row 42 shows after a save that worked, before the backup's name.
const std::string Confirmation = " Saved; previous version kept as ";

// Application files with one VGA icon stored without packing: the painter packs what it
// saves, so the chunk shrinks and the save rewrites the whole file with a backup.
testkit::BuiltGeode builtApp(const std::string& token, int seed) {
    auto picture = [seed](int x, int y) {
        return (x == 1 || y == 1) ? 1 : (x * y + seed) % 7 == 0 ? 14 : -1;
    };
    return testkit::buildGeode(testkit::applicationSpec(
        {{0x10C6, testkit::storedIcon(testkit::StoredKindVga, 48, 30, picture, false)}}, token, 2));
}
Bytes appFile(const std::string& token, int seed) {
    return builtApp(token, seed).bytes;
}

// The copy of `app` under the token ABCD.12 before any icon is saved into it: the token at
// 20, 256 and in the root chunk, the long name at 32.
Bytes copyWithoutIcon(const testkit::BuiltGeode& app) {
    Bytes b = app.bytes;
    const Bytes token = testkit::tokenBytes("ABCD", 12);
    const std::string longName = std::string("ABCD.12") + '\0';
    const size_t root = app.resources[1].position + app.resources[1].chunks[0].offset + 30;
    for (size_t i = 0; i < token.size(); ++i) b[20 + i] = b[256 + i] = b[root + i] = token[i];
    for (size_t i = 0; i < longName.size(); ++i) b[32 + i] = uint8_t(longName[i]);
    return b;
}

// What the folder holds besides the two application files: their older backups, and an
// unrelated file that the new copy's name already has.
const Bytes OlderApp = testkit::Bytes(700, 0xA1);
const Bytes OlderOther = testkit::Bytes(600, 0xB2);
const Bytes Unrelated = testkit::Bytes(9000, 0xC3);

// The three ways of saving, each with the file it writes and that file's backup.
enum class SaveInto { SameFile, ExistingFile, NewFile };
struct Flow {
    SaveInto into;
    const char* what;
    std::string target;
    std::string backup;
};
const Flow Flows[] = {
    {SaveInto::SameFile, "saving into the same file", "app.geo", "app.bak"},
    {SaveInto::ExistingFile, "saving into another file", "other.geo", "other.bak"},
    {SaveInto::NewFile, "saving into a new copy", "ABCD.012", "ABCD.bak"},  // token ABCD.12
};

// The keys of a whole session after the painted pixel, for the run in this process.
std::vector<dos::keyCode> sessionKeys(SaveInto into) {
    std::string typed = into == SaveInto::SameFile       ? "y"
                        : into == SaveInto::ExistingFile ? "nyother.geo\r"
                                                         : "nnABCD.12\r";
    std::vector<dos::keyCode> keys = {'4', dos::KeySpace, 's'};
    for (char c : typed) keys.push_back(dos::keyCode(std::uint8_t(c)));
    keys.insert(keys.end(), {dos::KeyEsc, 'j'});
    return keys;
}

// A folder holding the files a session starts from.
void prepare(const TempDir& dir, const Bytes& app, const Bytes& other) {
    dir.write("app.geo", app);
    dir.write("other.geo", other);
    dir.write("app.bak", OlderApp);
    dir.write("other.bak", OlderOther);
    dir.write("ABCD.012", Unrelated);
}

// A session run in this process on an in-memory screen, from inside its folder as the
// program runs, counting its file calls.
struct Counted {
    long calls[int(Op::Count)] = {};
    Bytes saved;      // the file saved into
    Bytes savedOver;  // its backup: what that file held before the icon was saved
};

Counted countSession(const Bytes& app, const Bytes& other, std::vector<dos::keyCode> keys,
                     const Flow& flow) {
    Counted c;
    TempDir dir;
    prepare(dir, app, other);
    dos::MemoryScreen screen(80, 50);
    dos::ScriptedKeyboard keyboard(std::move(keys));
    pxmoor::GridExtentCleared extent;
    std::string message;
    EXPECT_TRUE(pxmoor::startPainterScreen(screen, message));
    pxmoor::PainterIo console{screen, keyboard};
    {
        testkit::InFolder here(dir.path());
        EXPECT_TRUE(here.entered);
        testkit::FaultsCleared faults;
        EXPECT_EQ(pxmoor::runPainter(console, "app.geo"), 0);
        for (Op op : dos::fault::AllOps) c.calls[int(op)] = dos::fault::count(op);
    }
    EXPECT_EQ(keyboard.remaining(), 0u);
    EXPECT_EQ(keyboard.readsPastEnd(), 0u);
    c.saved = dir.read(flow.target);
    c.savedOver = dir.read(flow.backup);
    return c;
}

// ---------------------------------------------------------------------------------------
// pxmoor in an 80 x 50 tmux pane, started on app.geo in the data folder with these faults;
// the session's own files lie in `s`'s folder. With TESTKIT_VALGRIND=N pxmoor runs under
// memcheck in the first and every Nth session, whose waits are scaled up; its report fails
// the test once the program has ended. `what` names the session in that report.
bool startSession(testkit::TmuxSession& s, const TempDir& data, const std::string& faults,
                  const std::string& what) {
    testkit::TmuxProgram program;
    program.command = {testkit::binPath("pxmoor"), "app.geo"};
    program.cwd = data.path();
    program.env = {{"DOSLAYER_FAULTS", faults}};
    program.name = "pxmoor app.geo with DOSLAYER_FAULTS=" + faults + ", " + what;
    return s.start(program);
}

// What one session under one fault did.
struct Outcome {
    std::string stuck;      // the step that never finished (and the pane then), or empty
    bool painted = false;   // the painter's screen came up
    std::string afterSave;  // row 42 once the save was done, up to the message's " !"
    std::string cause;      // what row 42 showed after it, trailing blanks removed
    int exitCode = -1;
    std::string errors;  // standard error
    std::vector<std::string> files;
    Bytes app, other, target, backup;       // the two files, and the flow's target and backup
    std::map<std::string, Bytes> contents;  // every file left in the folder
};

Bytes data(const Outcome& o, const std::string& name) {
    auto it = o.contents.find(name);
    return it == o.contents.end() ? Bytes() : it->second;
}

// The cause a start-up fault is reported with: the error class the fault injects by default.
std::string causeOfFault(const std::string& fault) {
    if (fault.rfind("open=", 0) == 0) return "no such file";
    return "input/output error";  // a read, seek or close
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

Outcome runSession(const Bytes& app, const Bytes& other, const Flow& flow,
                   const std::string& faults) {
    Outcome o;
    TempDir work, data;
    prepare(data, app, other);
    {
        testkit::TmuxSession s(work.path());
        if (!startSession(s, data, faults, flow.what)) {
            o.stuck = "tmux start";
            return o;
        }
        auto rowHas = [&](int r, const std::string& text) {
            return [&s, r, text] { return s.row(r).find(text) != std::string::npos; };
        };
        auto step = [&](const char* what, const std::function<bool()>& done) {
            if (!o.stuck.empty()) return false;
            if (!s.waitFor(done))
                o.stuck = std::string(what) + ", with the pane showing:\n" + s.capture();
            return o.stuck.empty() && !s.ended();
        };
        // Sends the keys that end a prompt and waits until it is gone: it stays on the
        // terminal until the command it starts is over.
        auto answer = [&](const char* what, const std::vector<std::string>& keys,
                          const std::string& prompt) {
            s.sendKeys(keys);
            return step(what, [&] { return !rowHas(42, prompt)(); });
        };
        // The first screen is complete once the colour row is drawn.
        bool saved = false;
        if (step("start-up", rowHas(40, "Color: transparent"))) {
            o.painted = true;
            s.sendKeys({"4", "Space", "s"});
            if (step("save question", rowHas(42, "Save in same file (Y/N)?"))) {
                if (flow.into == SaveInto::SameFile) {
                    saved = answer("save", {"y"}, "Save in same file");
                } else if (flow.into == SaveInto::ExistingFile) {
                    if (answer("first no", {"n"}, "Save in same file") &&
                        answer("yes", {"y"}, "Save in existing file") &&
                        step("name question", rowHas(42, "Filename:"))) {
                        s.sendKeys({"-l", "other.geo"});
                        saved = step("name typed", rowHas(42, "Filename: other.geo")) &&
                                answer("save", {"Enter"}, "Filename:");
                    }
                } else if (answer("first no", {"n"}, "Save in same file") &&
                           answer("second no", {"n"}, "Save in existing file") &&
                           step("token question", rowHas(42, "4-letter icon-name:"))) {
                    s.sendKeys({"-l", "ABCD.12"});
                    saved = step("token typed", rowHas(42, "4-letter icon-name: ABCD.12")) &&
                            answer("save", {"Enter"}, "4-letter icon-name");
                }
            }
        }
        if (saved) {
            o.afterSave = trimmed(s.row(42));
            const std::size_t mark = o.afterSave.find(" ! ");
            if (mark != std::string::npos) {
                o.cause = o.afterSave.substr(mark + 3);
                o.afterSave.resize(mark + 2);
            }
            if (!o.afterSave.empty()) {
                // Any key dismisses a message or a confirmation; Left at the first cell
                // moves nothing either.
                s.sendKeys({"Left"});
                step("dismissal", [&] { return trimmed(s.row(42)).empty(); });
            }
            s.sendKeys({"Escape"});
            if (step("end question", rowHas(42, "Terminate program (Y/N)?"))) s.sendKeys({"j"});
        }
        step("end", [&] { return s.ended(); });
        if (s.ended()) {
            o.exitCode = s.exitCode();
            o.errors = s.errors();
        }
    }
    o.files = data.list();
    for (const std::string& name : o.files) o.contents[name] = data.read(name);
    o.app = data.read("app.geo");
    o.other = data.read("other.geo");
    o.target = data.read(flow.target);
    o.backup = data.read(flow.backup);
    return o;
}

// Runs fn(i) for i in [0, n) on a few threads; each session has its own tmux server, and
// they mostly wait for the terminal.
void forEachInParallel(size_t n, const std::function<void(size_t)>& fn) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < n;) fn(i);
        });
    for (std::thread& t : threads) t.join();
}

}  // namespace

TEST(PxmoorProgramFaultSweep, EveryFileFaultOfASaveIsShownAndChangesNothing) {
    const testkit::BuiltGeode built = builtApp("SWEP", 0);
    const Bytes app = built.bytes, other = appFile("OTHR", 3);
    const Bytes copyBare = copyWithoutIcon(built);
    const Counted startOnly = countSession(app, other, {dos::KeyEsc, 'j'}, Flows[0]);

    struct Fault {
        const Flow* flow;
        std::string text;
        bool beyond = false;   // past the clean session's last call of its kind
        bool atStart = false;  // among the calls the start-up makes
    };
    std::vector<Fault> faults;
    Counted clean[std::size(Flows)];
    for (const Flow& flow : Flows) {
        Counted& c = clean[size_t(flow.into)];
        c = countSession(app, other, sessionKeys(flow.into), flow);
        // The save rewrote the file with a backup, and the backup holds what it replaced.
        ASSERT_GE(c.calls[int(Op::Rename)], 1) << flow.what;
        ASSERT_FALSE(c.saved.empty()) << flow.what;
        ASSERT_NE(c.saved, c.savedOver) << flow.what;
        ASSERT_EQ(c.savedOver, flow.into == SaveInto::SameFile       ? app
                               : flow.into == SaveInto::ExistingFile ? other
                                                                     : Unrelated)
            << flow.what;
        for (Op op : dos::fault::AllOps)
            for (long n = 1; n <= c.calls[int(op)] + 1; ++n)
                faults.push_back({&flow,
                                  std::string(dos::fault::opName(op)) + "=" + std::to_string(n),
                                  n > c.calls[int(op)], n <= startOnly.calls[int(op)]});
        for (long n = 1; n <= c.calls[int(Op::Write)]; ++n)
            faults.push_back({&flow, "short=" + std::to_string(n)});
        const long long size = (long long)app.size();
        for (long long limit : {0LL, 1LL, 200LL, size / 2, size - 1, size + 100})
            faults.push_back({&flow, "limit=" + std::to_string(limit)});
    }

    std::vector<Outcome> outcomes(faults.size());
    forEachInParallel(faults.size(), [&](size_t i) {
        outcomes[i] = runSession(app, other, *faults[i].flow, faults[i].text);
    });

    const std::vector<std::string> initial = {"ABCD.012", "app.bak", "app.geo", "other.bak",
                                              "other.geo"};
    const std::vector<std::string> withCopyBackup = {"ABCD.012", "ABCD.bak",  "app.bak",
                                                     "app.geo",  "other.bak", "other.geo"};
    int failedSaves = 0;
    for (size_t i = 0; i < faults.size(); ++i) {
        const Fault& f = faults[i];
        const Flow& flow = *f.flow;
        const Outcome& o = outcomes[i];
        const Counted& c = clean[size_t(flow.into)];
        SCOPED_TRACE(f.text + ", " + flow.what);
        ASSERT_EQ(o.stuck, "") << "the session did not go on";
        if (!o.painted) {
            // Only a start-up call can keep the painter from starting, and then it says why.
            EXPECT_TRUE(f.atStart);
            EXPECT_EQ(o.exitCode, 99);
            // The file has its icon: it could not be read, and the line below says why.
            EXPECT_EQ(o.errors.substr(0, NoFile.size()), NoFile);
            const std::string detail = o.errors.substr(std::min(o.errors.size(), NoFile.size()));
            EXPECT_EQ(detail, "pxmoor: app.geo: " + causeOfFault(f.text) + "\n");
            EXPECT_EQ(o.files, initial);
            EXPECT_EQ(o.app, app);
            continue;
        }
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_EQ(o.errors, "");
        // A file that is not saved into is never written.
        if (flow.target != "app.geo") {
            EXPECT_EQ(o.app, app);
        }
        if (flow.target != "other.geo") {
            EXPECT_EQ(o.other, other);
        }
        const bool copyKept =
            flow.into == SaveInto::NewFile && o.afterSave == " " + trimmed(SaveFailed);
        if (o.afterSave == Confirmation + flow.backup || copyKept) {
            // Reported as saved, naming the backup: then it is saved, with what it replaced
            // as that backup; a copy whose icon failed is in place without the icon.
            EXPECT_EQ(o.target, copyKept ? copyBare : c.saved);
            EXPECT_EQ(o.backup, c.savedOver);
            EXPECT_EQ(o.files, flow.into == SaveInto::NewFile ? withCopyBackup : initial);
            if (copyKept) ++failedSaves;
            continue;
        }
        ++failedSaves;
        EXPECT_FALSE(f.beyond);
        // Whatever failed, every file is exactly as it was, the older backups included,
        // and nothing else is left behind.
        EXPECT_EQ(o.files, initial);
        EXPECT_EQ(data(o, "app.bak"), OlderApp);
        EXPECT_EQ(data(o, "other.bak"), OlderOther);
        EXPECT_EQ(o.app, app);
        EXPECT_EQ(o.other, other);
        EXPECT_EQ(data(o, "ABCD.012"), Unrelated);
        if (flow.into == SaveInto::ExistingFile && o.afterSave == " " + trimmed(NoGeosShown))
            continue;  // the other file could not be read
        if (flow.into == SaveInto::NewFile) {
            EXPECT_EQ(o.afterSave, " " + trimmed(CreateFailed));
        } else {
            EXPECT_EQ(o.afterSave, " " + trimmed(SaveFailed));
        }
        // The cause follows as the file layer gave it; a full disk is told as such.
        if (f.text.rfind("limit=", 0) == 0 || f.text.rfind("short=", 0) == 0 ||
            f.text.rfind("write=", 0) == 0) {
            EXPECT_EQ(o.cause, "disk full");
        }
    }
    EXPECT_GT(failedSaves, 0);
}

namespace {

// An RGBA picture of the VGA icon's size whose pixels differ from every icon here.
Bytes iconPicture() {
    testkit::PngPicture p{48, 30, testkit::PngRgba, 8, {}};
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const bool blue = (x + 2 * y) % 5 == 0;
            p.samples.insert(p.samples.end(),
                             {0, 0, uint16_t(blue ? 170 : 0), uint16_t(blue ? 255 : 0)});
        }
    return testkit::makePng(p);
}

// The folder of a picture run: the application file and its older backup, the picture to
// import and an older picture that an export replaces.
const Bytes OlderPicture = testkit::bytesOf("an older picture that must survive a failure");
void preparePictures(const TempDir& dir, const Bytes& app, const Bytes& picture) {
    dir.write("app.geo", app);
    dir.write("app.bak", OlderApp);
    dir.write("ICON.PNG", picture);
    dir.write("OLD.PNG", OlderPicture);
}

std::map<std::string, Bytes> contents(const TempDir& dir) {
    std::map<std::string, Bytes> all;
    for (const std::string& name : dir.list()) all[name] = dir.read(name);
    return all;
}

// Every single fault a run with these counts can meet, as DOSLAYER_FAULTS texts: the nth
// call of each kind for every n made (and one more, marked), a short write of each write,
// and full disks at several byte counts.
struct PictureFault {
    std::string text;
    bool beyond = false;
};
std::vector<PictureFault> pictureFaults(const long (&calls)[int(Op::Count)], long long size) {
    std::vector<PictureFault> faults;
    for (Op op : dos::fault::AllOps)
        for (long n = 1; n <= calls[int(op)] + 1; ++n)
            faults.push_back({std::string(dos::fault::opName(op)) + "=" + std::to_string(n),
                              n > calls[int(op)]});
    for (long n = 1; n <= calls[int(Op::Write)]; ++n)
        faults.push_back({"short=" + std::to_string(n)});
    for (long long limit : {0LL, 1LL, 200LL, size / 2, size - 1})
        faults.push_back({"limit=" + std::to_string(limit)});
    return faults;
}

}  // namespace

// pxmoor --import and --export under every single file fault: each run either succeeds with
// exactly the clean result, or ends with exit code 1 and one line on standard error naming
// the file the fault hit, every file as it was and nothing left behind.
TEST(PxmoorProgramFaultSweep, EveryFileFaultOfAPictureCommandFailsCleanly) {
    const Bytes app = appFile("PICT", 4), picture = iconPicture();
    struct Command {
        const char* what;
        std::vector<std::string> args;
        std::string picture;  // the PNG file named
        std::string target;   // the file it writes
        std::function<pxmoor::PictureCommandResult()> inProcess;
    };
    const Command commands[] = {
        {"--import",
         {"--import", "app.geo", "ICON.PNG"},
         "ICON.PNG",
         "app.geo",
         [] { return pxmoor::importIconPng("app.geo", "ICON.PNG", pxmoor::IconTypeVga); }},
        {"--export over an existing picture",
         {"--export", "app.geo", "OLD.PNG"},
         "OLD.PNG",
         "OLD.PNG",
         [] { return pxmoor::exportIconPng("app.geo", "OLD.PNG", pxmoor::IconTypeVga); }},
        {"--export to a new picture",
         {"--export", "app.geo", "NEW.PNG"},
         "NEW.PNG",
         "NEW.PNG",
         [] { return pxmoor::exportIconPng("app.geo", "NEW.PNG", pxmoor::IconTypeVga); }},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(command.what);
        // The clean run, counted in process from inside its folder.
        long calls[int(Op::Count)] = {};
        TempDir clean;
        preparePictures(clean, app, picture);
        const std::map<std::string, Bytes> before = contents(clean);
        {
            testkit::InFolder here(clean.path());
            ASSERT_TRUE(here.entered);
            testkit::FaultsCleared faults;
            const pxmoor::PictureCommandResult r = command.inProcess();
            ASSERT_EQ(r.exitCode, 0) << r.message;
            for (Op op : dos::fault::AllOps) calls[int(op)] = dos::fault::count(op);
        }
        const std::map<std::string, Bytes> after = contents(clean);
        ASSERT_NE(after, before);
        ASSERT_GE(calls[int(Op::Rename)], 1);
        ASSERT_GE(calls[int(Op::Sync)], 1);

        const std::vector<PictureFault> faults =
            pictureFaults(calls, (long long)after.at(command.target).size());
        int failed = 0;
        for (const PictureFault& fault : faults) {
            SCOPED_TRACE(fault.text);
            TempDir dir;
            preparePictures(dir, app, picture);
            testkit::RunOptions options;
            options.cwd = dir.path();
            options.env = {{"DOSLAYER_FAULTS", fault.text}};
            options.timeoutSeconds = 20;
            const testkit::RunResult r =
                testkit::runProgram(testkit::binPath("pxmoor"), command.args, options);
            ASSERT_FALSE(r.timedOut);
            ASSERT_EQ(r.signal, 0);
            EXPECT_EQ(r.out, "");
            if (fault.beyond) {
                EXPECT_EQ(r.exitCode, 0) << r.err;
            }
            if (r.exitCode == 0) {
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(contents(dir) == after) << "a run that succeeded left other files";
                continue;
            }
            ++failed;
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(contents(dir) == before) << "a failed run changed a file";
            EXPECT_TRUE(r.err.rfind("pxmoor: app.geo: ", 0) == 0 ||
                        r.err.rfind("pxmoor: " + command.picture + ": ", 0) == 0)
                << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            if (fault.text.rfind("limit=", 0) == 0 || fault.text.rfind("short=", 0) == 0) {
                const std::string full = "disk full\n";
                EXPECT_TRUE(r.err.size() > full.size() &&
                            r.err.compare(r.err.size() - full.size(), full.size(), full) == 0)
                    << r.err;
            }
        }
        EXPECT_GT(failed, 0);
        std::printf("[ sweep    ] %s: %zu faults, %d failed cleanly\n", command.what, faults.size(),
                    failed);
    }
}

namespace {

// Plays the painter's session of loading ICON.PNG with L and saving it with S into the same
// file, key by key as the screen asks: a message is dismissed with a key and recorded, and
// a load that failed skips the save. Once done it answers Esc and Y in turn, so a session
// that asks for more ends instead of hanging.
class PictureSession : public dos::Keyboard {
  public:
    explicit PictureSession(const dos::MemoryScreen& screen) : screen_(screen) {}
    dos::keyCode readKey() override {
        if (next_ < queued_.size()) return queued_[next_++];
        std::string row = trimmed(screen_.rowText(42));
        row.erase(0, row.find_first_not_of(' ') == std::string::npos ? row.size()
                                                                     : row.find_first_not_of(' '));
        switch (stage_++) {
            case 0:
                return 'l';
            case 1:
                asked = row;
                for (char c : std::string("ICON.PNG")) queued_.push_back(dos::keyCode(uint8_t(c)));
                queued_.push_back(dos::KeyReturn);
                return readKey();
            case 2:
                loadMessage = row;
                if (row.empty()) return 's';
                stage_ = 5;
                return dos::KeyLeft;  // dismisses the message, moves nothing
            case 3:
                saveQuestion = row;
                return 'y';
            case 4:
                saveMessage = row;
                if (!row.empty()) return dos::KeyLeft;
                return readKey();
            case 5:
                return dos::KeyEsc;
            case 6:
                return 'j';
            default:
                ++readsPastEnd;
                return (readsPastEnd % 2) ? dos::KeyEsc : dos::keyCode('y');
        }
    }
    std::string asked, loadMessage, saveQuestion, saveMessage;
    int readsPastEnd = 0;

  private:
    const dos::MemoryScreen& screen_;
    std::vector<dos::keyCode> queued_;
    size_t next_ = 0;
    int stage_ = 0;
};

struct PainterOutcome {
    int exitCode = -1;
    std::string errors;  // standard error
    std::string asked, loadMessage, saveQuestion, saveMessage;
    int readsPastEnd = 0;
};

// The session in this process from inside `dir`, with whatever faults are armed.
PainterOutcome runPictureSession(const TempDir& dir, const std::function<void()>& arm) {
    dos::MemoryScreen screen(80, 50);
    PictureSession keyboard(screen);
    pxmoor::GridExtentCleared extent;
    std::string message;
    EXPECT_TRUE(pxmoor::startPainterScreen(screen, message));
    pxmoor::PainterIo console{screen, keyboard};
    PainterOutcome o;
    {
        testkit::InFolder here(dir.path());
        EXPECT_TRUE(here.entered);
        arm();
        ::testing::internal::CaptureStderr();
        o.exitCode = pxmoor::runPainter(console, "app.geo");
        std::fflush(stderr);
        o.errors = ::testing::internal::GetCapturedStderr();
    }
    o.asked = keyboard.asked;
    o.loadMessage = keyboard.loadMessage;
    o.saveQuestion = keyboard.saveQuestion;
    o.saveMessage = keyboard.saveMessage;
    o.readsPastEnd = keyboard.readsPastEnd;
    return o;
}

}  // namespace

// The painter's L of a PNG picture followed by S into the same file, run in this process on
// an in-memory screen under every single file fault (dos::fault): the session ends, and it
// either saved exactly the clean result with its confirmation, or showed why the picture
// could not be loaded or the icon not saved, every file as it was.
TEST(PxmoorProgramFaultSweep, EveryFileFaultOfLoadingAPictureAndSavingFailsCleanly) {
    const Bytes app = appFile("LOAD", 5), picture = iconPicture();
    // Row 42 after the save, its leading blanks dropped.
    const std::string Saved = "Saved; previous version kept as app.bak";
    const std::string NotSaved = "Can't save icon (file might be corrupted) ! ";
    TempDir clean;
    preparePictures(clean, app, picture);
    const std::map<std::string, Bytes> before = contents(clean);
    long calls[int(Op::Count)] = {};
    {
        testkit::FaultsCleared faults;
        const PainterOutcome o = runPictureSession(clean, [] { dos::fault::reset(); });
        for (Op op : dos::fault::AllOps) calls[int(op)] = dos::fault::count(op);
        ASSERT_EQ(o.exitCode, 0);
        ASSERT_EQ(o.errors, "");
        ASSERT_EQ(o.asked, "Filename:");
        ASSERT_EQ(o.loadMessage, "");
        ASSERT_EQ(o.saveQuestion, "Save in same file (Y/N)?");
        ASSERT_EQ(o.saveMessage, Saved);
        ASSERT_EQ(o.readsPastEnd, 0);
    }
    const std::map<std::string, Bytes> after = contents(clean);
    ASSERT_NE(after.at("app.geo"), app);
    ASSERT_EQ(after.at("app.bak"), app);

    const std::vector<PictureFault> faults = pictureFaults(calls, (long long)app.size());
    int failedLoads = 0, failedSaves = 0;
    for (const PictureFault& fault : faults) {
        SCOPED_TRACE(fault.text);
        TempDir dir;
        preparePictures(dir, app, picture);
        testkit::FaultsCleared cleared;
        const PainterOutcome o =
            runPictureSession(dir, [&] { dos::fault::armFromText(fault.text); });
        dos::fault::reset();
        EXPECT_EQ(o.readsPastEnd, 0) << "the session asked for more than it was given";
        const std::map<std::string, Bytes> now = contents(dir);
        if (o.exitCode == 99) {
            // The start-up read of the file failed: the painter never came up, and says why.
            EXPECT_FALSE(fault.beyond);
            EXPECT_EQ(o.errors, NoFile + "pxmoor: app.geo: " + causeOfFault(fault.text) + "\n");
            EXPECT_TRUE(now == before);
            continue;
        }
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_EQ(o.errors, "");
        if (!o.loadMessage.empty()) {
            ++failedLoads;
            EXPECT_FALSE(fault.beyond);
            EXPECT_EQ(o.loadMessage.rfind("Can't load picture ! ", 0), 0u) << o.loadMessage;
            EXPECT_TRUE(now == before) << "a failed load changed a file";
            continue;
        }
        EXPECT_EQ(o.saveQuestion, "Save in same file (Y/N)?");
        if (o.saveMessage == Saved) {
            EXPECT_TRUE(now == after) << "a save shown as done is not the clean one";
            continue;
        }
        ++failedSaves;
        EXPECT_FALSE(fault.beyond);
        EXPECT_EQ(o.saveMessage.rfind(NotSaved, 0), 0u) << o.saveMessage;
        EXPECT_TRUE(now == before) << "a failed save changed a file";
        if (fault.text.rfind("limit=", 0) == 0 || fault.text.rfind("short=", 0) == 0) {
            EXPECT_EQ(o.saveMessage, NotSaved + "disk full");
        }
    }
    EXPECT_GT(failedLoads, 0);
    EXPECT_GT(failedSaves, 0);
    std::printf(
        "[ sweep    ] L of a picture, then S: %zu faults, %d failed loads, %d failed saves\n",
        faults.size(), failedLoads, failedSaves);
}
