/*
 * Exercises the byte builder, the temporary folder and the program runner, the last two with real
 * files and processes.
 */
#include <gtest/gtest.h>

#include "testkit/bytes.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using namespace testkit;

TEST(ByteBuilder, AppendsAndPatchesLittleEndian) {
    ByteBuilder b;
    b.u8(1).u16(0x0302).u32(0x07060504).text("AB");
    // The calls so far fill bytes 0 to 8, so patching at 10 lengthens the data to 12 bytes and
    // leaves a 0 in the gap at 9.
    b.putU16(10, 0xBBAA);
    EXPECT_EQ(b.get(), (Bytes{1, 2, 3, 4, 5, 6, 7, 'A', 'B', 0, 0xAA, 0xBB}));
    EXPECT_EQ(u16At(b, 1), 0x0302);
    EXPECT_EQ(u32At(b, 3), 0x07060504u);
    // Byte 11 exists, but the word would need byte 12 too.
    EXPECT_EQ(u16At(b, 11), 0);  // past the end reads as 0
}

TEST(TempDir, HoldsFilesAndDisappears) {
    std::string path;
    {
        TempDir dir;
        path = dir.path();
        dir.writeText("a.txt", "hello");
        EXPECT_TRUE(dir.exists("a.txt"));
        EXPECT_EQ(textOf(dir.read("a.txt")), "hello");
        EXPECT_EQ(dir.list(), std::vector<std::string>{"a.txt"});
    }
    EXPECT_FALSE(fileExists(path));
}

TEST(RunProgram, FeedsInputAndCollectsOutputsAndExitCode) {
    TempDir dir;
    const RunOptions o{.input = "line\n", .cwd = dir.path()};
    RunResult r = runProgram("/bin/sh", {"-c", "cat; echo err >&2; pwd; exit 3"}, o);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "line\n" + dir.path() + "\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(RunProgram, KillsAProgramThatHangs) {
    const RunOptions o{.timeoutSeconds = 1};
    // sleep lies in a system folder, so memcheck does not wrap it and the limit stays at 1 second,
    // well below its 10.
    RunResult r = runProgram("/bin/sleep", {"10"}, o);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
}
