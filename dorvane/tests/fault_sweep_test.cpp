// Runs the built converter once for every single file fault its conversion can meet: the
// nth open, read, write, seek, rename, remove, close, link and flush for every n that a
// clean run makes (and one more), a short write of each write, and full disks at several
// byte counts. Each run must either succeed with exactly the clean result or print the
// error line with exit code 1 and one line on standard error that names the file, leave an
// existing target byte for byte as it was (a new one absent), and leave no file behind, a
// DVxxxxxx.TMP least of all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "dorvane/converter_cli.h"
#include "dos/fault.h"
#include "fixtures.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using dos::fault::Op;
using testkit::Bytes;

namespace {

using fixtures::ErrorLine;

struct Conversion {
    std::string what;
    std::string source;
    std::string target;
    Bytes bytes;
    long leastWrites = 2;  // a small PNG goes out in one write
};

struct Outcome {
    long counts[int(Op::Count)] = {};
    Bytes result;  // the clean run's target
};

// The clean conversion, counted in process from inside its folder, so that the fault
// counters see the same calls the program makes.
Outcome cleanRun(const Conversion& c, const Bytes* existing) {
    Outcome o;
    testkit::TempDir dir;
    dir.write(c.source, c.bytes);
    if (existing) dir.write(c.target, *existing);
    std::string out;
    int code = -1;
    {
        testkit::InFolder here(dir.path());
        EXPECT_TRUE(here.entered);
        dos::fault::reset();
        code = dorvane::runConverter({c.source, c.target}, out);
        for (Op op : dos::fault::AllOps) o.counts[int(op)] = dos::fault::count(op);
        dos::fault::reset();
    }
    EXPECT_EQ(code, 0) << c.what << ": " << out;
    o.result = dir.read(c.target);
    return o;
}

struct Fault {
    std::string text;     // for DOSLAYER_FAULTS
    bool beyond = false;  // names the call after the last one of a clean run
};

// Every single fault a run with these counts can meet.
std::vector<Fault> faultsFor(const Outcome& clean) {
    std::vector<Fault> faults;
    for (Op op : dos::fault::AllOps)
        for (long n = 1; n <= clean.counts[int(op)] + 1; ++n)
            faults.push_back({std::string(dos::fault::opName(op)) + "=" + std::to_string(n),
                              n > clean.counts[int(op)]});
    for (long n = 1; n <= clean.counts[int(Op::Write)]; ++n)
        faults.push_back({"short=" + std::to_string(n)});
    const long long size = (long long)clean.result.size();
    for (long long limit : {0LL, 1LL, 127LL, 128LL, 129LL, size / 2, size - 1})
        faults.push_back({"limit=" + std::to_string(limit)});
    return faults;
}

}  // namespace

TEST(FaultSweep, EveryFileFaultFailsCleanlyOrChangesNothing) {
    const Conversion conversions[] = {
        {"background to PCX", "BG.000", "OUT.PCX", fixtures::chainedBackground()},
        {"PCX to background", "PIC.PCX", "OUT.000", fixtures::loosePcx()},
        {"8-bit PCX to background", "VGA.PCX", "OUT.000", fixtures::eightBitPcx()},
        {"colour background to PNG", "BG.000", "OUT.PNG", fixtures::colourBackground(40, 12), 1},
        {"monochrome background to PNG", "BG.000", "OUT.PNG", fixtures::chainedBackground(), 1},
        {"PNG photo to background", "PHOTO.PNG", "OUT.000", fixtures::photoPng()},
        {"black and white PNG to background", "BW.PNG", "OUT.000", fixtures::blackAndWhitePng()},
    };
    const Bytes previous = testkit::bytesOf("the previous target, which must survive a failure");
    const std::string program = testkit::binPath("dorvane");

    for (const Conversion& c : conversions) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(c.what + (existing ? ", onto an existing target" : ", new target"));
            const Outcome clean = cleanRun(c, existing ? &previous : nullptr);
            ASSERT_FALSE(clean.result.empty());
            // The sweep is only as good as its counts: every kind of call it must cover.
            EXPECT_GE(clean.counts[int(Op::Open)], 2);
            EXPECT_GE(clean.counts[int(Op::Write)], c.leastWrites);
            EXPECT_GE(clean.counts[int(Op::Rename)], 1);
            EXPECT_GE(clean.counts[int(Op::Link)], 1);  // the new file's name before the rename
            EXPECT_GE(clean.counts[int(Op::Sync)], 1);

            int failed = 0;
            const std::vector<Fault> faults = faultsFor(clean);
            for (const Fault& fault : faults) {
                SCOPED_TRACE(fault.text);
                testkit::TempDir dir;
                dir.write(c.source, c.bytes);
                if (existing) dir.write(c.target, previous);
                testkit::RunOptions options;
                options.cwd = dir.path();
                options.env = {{"DOSLAYER_FAULTS", fault.text}};
                options.timeoutSeconds = 20;
                testkit::RunResult r = testkit::runProgram(program, {c.source, c.target}, options);
                ASSERT_FALSE(r.timedOut);
                ASSERT_EQ(r.signal, 0);
                std::vector<std::string> files = {c.source};
                if (r.exitCode == 0 || existing) files.push_back(c.target);
                std::sort(files.begin(), files.end());
                EXPECT_EQ(dir.list(), files);  // no temporary file is left behind
                EXPECT_EQ(dir.read(c.source), c.bytes);
                // A fault past the clean run's last call shows that the counts are exact.
                if (fault.beyond) {
                    EXPECT_EQ(r.exitCode, 0);
                }
                if (r.exitCode == 0) {
                    // A fault that the conversion does not depend on; the result is whole.
                    EXPECT_EQ(r.out, "");
                    EXPECT_EQ(r.err, "");
                    EXPECT_EQ(dir.read(c.target), clean.result);
                    continue;
                }
                ++failed;
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_EQ(r.out, ErrorLine);
                // One line on standard error names the file the fault hit.
                const std::string source = "dorvane: " + c.source + ": ",
                                  target = "dorvane: " + c.target + ": ";
                EXPECT_TRUE(r.err.rfind(source, 0) == 0 || r.err.rfind(target, 0) == 0) << r.err;
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                EXPECT_EQ(r.err.back(), '\n');
                // A full disk is the target's, whichever write meets it.
                if (fault.text.rfind("limit=", 0) == 0 || fault.text.rfind("short=", 0) == 0) {
                    EXPECT_EQ(r.err, target + "disk full\n");
                }
                if (existing) {
                    EXPECT_EQ(dir.read(c.target), previous);
                }
            }
            EXPECT_GT(failed, 0);
            std::printf("[ sweep    ] %s%s: %zu faults, %d failed cleanly\n", c.what.c_str(),
                        existing ? ", onto an existing target" : "", faults.size(), failed);
        }
    }
}
