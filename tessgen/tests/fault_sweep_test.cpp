// Runs the built tessgen once for every single file fault a run can meet: the nth open,
// read, write, seek, rename, remove, close, link and flush for every n that a clean run
// makes (and one more), a short write of each write, and full disks at several byte counts.
// Each run ends with exit code 0, either exactly as the clean run did or in the fatal report
// with the message of the failed step; a failed load writes nothing, and a failed save
// leaves an existing launcher byte for byte as it was (a new one absent) and no temporary
// file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "dos/console.h"
#include "dos/fault.h"
#include "tessgen/launcher_dialogue.h"
#include "tessgen/launcher_template.h"
#include "tessgen/tests/dialogue_texts.h"
#include "testkit/bytes.h"
#include "testkit/fault_guard.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using dos::fault::Op;
using testkit::ByteBuilder;
using testkit::Bytes;

namespace {

using namespace dialogue_texts;

const std::string Input = "MyApp\nAB\n7\nTool\nC:\\APPS\\TOOL.EXE\nYMYAPP\n";
const std::string Launcher = "MYAPP.GEO";

// A short template (a few dozen calls in all), no byte of it 0x1A.
Bytes smallTemplate() {
    ByteBuilder b;
    b.bytes({0xC7, 0x45, 0xCF, 0x53});
    for (size_t i = 4; i < 330; ++i) {
        auto v = uint8_t((i * 13 + 5) % 253);
        b.u8(v == 0x1A ? 0x1C : v);
    }
    return b.get();
}

// The whole dialogue in this process, from inside `dir`, with the input from a pipe and the
// output into a file.
std::string runInProcess(const testkit::TempDir& dir) {
    int in[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::write(in[1], Input.data(), Input.size()), ssize_t(Input.size()));
    ::close(in[1]);
    std::string outName = dir.file("transcript.txt");
    int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
        testkit::InFolder here(dir.path());
        EXPECT_TRUE(here.entered);
        dos::Console console(in[0], out);
        tessgen::runLauncherBuilder(console);
    }
    ::close(in[0]);
    ::close(out);
    std::string transcript = testkit::textOf(testkit::readFile(outName));
    ::unlink(outName.c_str());
    return transcript;
}

struct Clean {
    long load[int(Op::Count)] = {};   // calls made by loading the template
    long total[int(Op::Count)] = {};  // calls made by the whole run
    std::string out;
    Bytes launcher;
};

Clean cleanRun(const Bytes& templ, const Bytes* existing) {
    Clean c;
    testkit::TempDir dir;
    dir.write("TESSGEN.DAT", templ);
    {
        testkit::InFolder here(dir.path());
        tessgen::TemplateImage image;
        int lastIndex = -1;
        testkit::FaultsCleared counted;
        EXPECT_TRUE(tessgen::loadTemplate(image, lastIndex).ok());
        for (Op op : dos::fault::AllOps) c.load[int(op)] = dos::fault::count(op);
    }
    if (existing) dir.write(Launcher, *existing);
    {
        testkit::FaultsCleared counted;
        c.out = runInProcess(dir);
        for (Op op : dos::fault::AllOps) c.total[int(op)] = dos::fault::count(op);
    }
    c.launcher = dir.read(Launcher);
    return c;
}

// The month and day bytes may differ between two runs around midnight.
Bytes withoutDate(Bytes b) {
    for (size_t at : {12u, 14u})
        if (at < b.size()) b[at] = 0;
    return b;
}

struct Fault {
    std::string text;         // for DOSLAYER_FAULTS
    std::string message;      // of the fatal report; empty: the run succeeds
    bool duringLoad = false;  // the template is not loaded
};

std::vector<Fault> faultsFor(const Clean& c) {
    const std::string access = "Path/File access error", full = "Disk full";
    const long long size = (long long)c.launcher.size();
    std::vector<Fault> faults;
    for (Op op : dos::fault::AllOps) {
        for (long n = 1; n <= c.total[int(op)] + 1; ++n) {
            Fault f;
            // A refused open, not a missing template: that would send it to look elsewhere.
            f.text = std::string(dos::fault::opName(op)) + "=" + std::to_string(n) +
                     (op == Op::Open ? ":denied" : "");
            f.duringLoad = n <= c.load[int(op)];
            f.message = op == Op::Write ? full : access;
            // Past the last call the run is clean. A close loses nothing: the template is
            // only read, and the new launcher is closed once it is in place (or dropped).
            // The second flush is the folder's, after the rename, which it cannot undo.
            if (n > c.total[int(op)] || op == Op::Close || (op == Op::Sync && n >= 2))
                f.message.clear();
            faults.push_back(f);
        }
    }
    for (long n = 1; n <= c.total[int(Op::Write)]; ++n)
        faults.push_back({"short=" + std::to_string(n), full, false});
    for (long long limit : {0LL, 1LL, 16LL, 17LL, size / 2, size - 1})
        faults.push_back({"limit=" + std::to_string(limit), full, false});
    return faults;
}

}  // namespace

TEST(TessgenFaultSweep, EveryFileFaultEndsInTheFatalReportOrChangesNothing) {
    const Bytes templ = smallTemplate();
    const Bytes previous(500, 0x5A);  // an older, longer launcher of the same name
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing launcher" : "a new launcher");
        const Clean clean = cleanRun(templ, existing ? &previous : nullptr);
        ASSERT_EQ(clean.launcher.size(), 336u);
        ASSERT_TRUE(clean.out.ends_with("\nSaving as: MYAPP   .Geo\n")) << clean.out;
        EXPECT_GE(clean.total[int(Op::Open)], 2);
        EXPECT_GE(clean.load[int(Op::Read)], 1);
        EXPECT_EQ(clean.total[int(Op::Write)], 21);
        EXPECT_EQ(clean.total[int(Op::Sync)], 2);  // the new file, then its folder
        EXPECT_GE(clean.total[int(Op::Link)], 1);
        EXPECT_GE(clean.total[int(Op::Rename)], 1);

        for (const Fault& f : faultsFor(clean)) {
            SCOPED_TRACE(f.text);
            testkit::TempDir dir;
            dir.write("TESSGEN.DAT", templ);
            if (existing) dir.write(Launcher, previous);
            const testkit::RunOptions options{.input = Input,
                                              .cwd = dir.path(),
                                              .env = {{"DOSLAYER_FAULTS", f.text}},
                                              .timeoutSeconds = 20};
            testkit::RunResult r = testkit::runProgram(testkit::binPath("tessgen"), {}, options);
            ASSERT_FALSE(r.timedOut);
            ASSERT_EQ(r.signal, 0);
            EXPECT_EQ(r.exitCode, f.message.empty() ? 0 : 1);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(dir.read("TESSGEN.DAT"), templ);

            if (f.message.empty()) {
                EXPECT_EQ(r.out, clean.out);
                EXPECT_EQ(dir.list(), (std::vector<std::string>{Launcher, "TESSGEN.DAT"}));
                EXPECT_EQ(withoutDate(dir.read(Launcher)), withoutDate(clean.launcher));
                continue;
            }
            if (f.duringLoad) {
                EXPECT_EQ(r.out, Title + "\n" + f.message + Location);
            } else {
                EXPECT_EQ(r.out, clean.out + "\n" + f.message + Location);
            }
            // Nothing of the failed save remains: no temporary, the older launcher whole.
            std::vector<std::string> files = {"TESSGEN.DAT"};
            if (existing) files.insert(files.begin(), Launcher);
            EXPECT_EQ(dir.list(), files);
            if (existing) {
                EXPECT_EQ(dir.read(Launcher), previous);
            }
        }
    }
}
