// The programs that `make install` installs never read DOSLAYER_FAULTS: the build is
// installed into a temporary prefix, and there the programs succeed with faults in that
// variable that make the test builds in build/bin fail.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "dorvane/tests/fixtures.h"
#include "tessgen/tests/dialogue_texts.h"
#include "testkit/bytes.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

#ifndef GEOS_BUILD_DIR
#error "GEOS_BUILD_DIR must name the build folder to install from"
#endif
#ifndef GEOS_CMAKE
#error "GEOS_CMAKE must name the cmake program"
#endif

using testkit::Bytes;

namespace {

// Googletest builds a new fixture for each test, so each one installs again into its own prefix
// and runs its programs in its own work folder; no output carries over from one test to the next.
class InstalledBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        testkit::RunResult r = testkit::runProgram(
            GEOS_CMAKE, {"--install", GEOS_BUILD_DIR, "--prefix", prefix.path()},
            {.timeoutSeconds = 120});
        // A fatal failure in SetUp keeps the test body from running, so a failed install is
        // reported here with cmake's output and not as a missing program later.
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    std::string installed(const std::string& name) const { return prefix.file("bin/" + name); }

    testkit::TempDir prefix;
    testkit::TempDir work;
};

Bytes smallBackground() {
    fixtures::BlockSpec s;
    s.width = 16;
    s.height = 2;
    s.numLines = 2;
    s.rows = {0x01, 0x12, 0x34, 0x01, 0x56, 0x78};
    return fixtures::background(s);
}

testkit::RunResult run(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& faults,
                       const std::string& input = "") {
    testkit::RunOptions options{.input = input, .cwd = cwd};
    // With empty faults the environment option stays unset, which is how the reference runs ask
    // for no fault.
    if (!faults.empty()) options.env = {{"DOSLAYER_FAULTS", faults}};
    return testkit::runProgram(program, args, options);
}

// Day of the year in local time, counted from 0. It is only compared for equality, to notice a
// midnight between two calls.
int today() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t.tm_yday;
}

}  // namespace

TEST_F(InstalledBuild, DorvaneIgnoresTheFaultVariable) {
    work.write("BG.000", smallBackground());
    ASSERT_EQ(run(testkit::binPath("dorvane"), {"BG.000", "WANT.PCX"}, work.path(), "").exitCode,
              0);
    const Bytes want = work.read("WANT.PCX");
    ASSERT_FALSE(want.empty());
    for (const char* faults : {"open=1", "write=1", "crash=1"}) {
        SCOPED_TRACE(faults);
        ::unlink(work.file("OUT.PCX").c_str());
        // The test build goes first to prove that the fault really bites: if it succeeded too, the
        // installed program's success would show nothing.
        testkit::RunResult test =
            run(testkit::binPath("dorvane"), {"BG.000", "OUT.PCX"}, work.path(), faults);
        EXPECT_NE(test.exitCode, 0) << "the test build did not obey the variable";
        // With no file left by the failed run, the bytes compared below can only come from the
        // installed program.
        EXPECT_FALSE(work.exists("OUT.PCX"));

        testkit::RunResult r =
            run(installed("dorvane"), {"BG.000", "OUT.PCX"}, work.path(), faults);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(work.read("OUT.PCX"), want);
    }
}

TEST_F(InstalledBuild, TessgenIgnoresTheFaultVariable) {
    // The template comes from the installed share folder: the working folder has none.
    const std::string answers = "MyApp\nAB\n7\nTool\nC:\\APPS\\TOOL.EXE\nYMYAPP\n";
    // Taken before the reference run, so that the later comparison spans the making of both files.
    const int day = today();
    testkit::RunResult clean = run(testkit::binPath("tessgen"), {}, work.path(), "", answers);
    ASSERT_EQ(clean.exitCode, 0) << clean.out << clean.err;
    const Bytes want = work.read("MYAPP.GEO");
    ASSERT_FALSE(want.empty());
    ::unlink(work.file("MYAPP.GEO").c_str());

    testkit::RunResult test = run(testkit::binPath("tessgen"), {}, work.path(), "write=1", answers);
    EXPECT_NE(test.out.find("Disk full"), std::string::npos) << test.out;
    ::unlink(work.file("MYAPP.GEO").c_str());

    testkit::RunResult r = run(installed("tessgen"), {}, work.path(), "write=1", answers);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The name is padded to eight characters: MYAPP and three spaces.
    EXPECT_NE(r.out.find("Saving as: MYAPP   .Geo"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Disk full"), std::string::npos) << r.out;
    // Placed after the checks on exit code and messages, which hold on any date; a skip, say from
    // day 41 to 42, drops only the byte comparison.
    if (today() != day) GTEST_SKIP() << "the date changed during the runs";
    EXPECT_EQ(work.read("MYAPP.GEO"), want);
}
