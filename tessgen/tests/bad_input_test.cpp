// A catalogue of hostile input for the built tessgen: templates it must refuse (with the
// fatal report below the title, and nothing written) or load only up to their first 0x1A,
// and answer lines it must ask again for, take as typed, or refuse as a DOS name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tessgen/tests/dialogue_texts.h"
#include "testkit/bytes.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using testkit::ByteBuilder;
using testkit::Bytes;

namespace {

using namespace dialogue_texts;

const std::string GoodCycle = "MyApp\nAB\n7\nTool\nC:\\APPS\\TOOL.EXE\n";

// A template of `length` bytes with a GEOS signature and no 0x1A byte.
Bytes templateOf(size_t length) {
    ByteBuilder b;
    b.bytes({0xC7, 0x45, 0xCF, 0x53});
    for (size_t i = 4; i < length; ++i) {
        auto v = uint8_t((i * 7 + 3) % 251);
        b.u8(v == 0x1A ? 0x1B : v);
    }
    return testkit::slice(b.get(), 0, length);
}

Bytes withByteAt(Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
}

testkit::RunResult tessgen(const testkit::TempDir& dir, const std::string& input) {
    const testkit::RunOptions options{.input = input, .cwd = dir.path(), .timeoutSeconds = 20};
    testkit::RunResult r = testkit::runProgram(testkit::binPath("tessgen"), {}, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, exitCodeAfter(r.out));
    EXPECT_EQ(r.err, "");
    return r;
}

TEST(BadTemplate, RefusedBelowTheTitleWithNothingWritten) {
    const std::string TooLong = "TESSGEN.DAT is longer than 4496 bytes";
    struct Case {
        std::string what;
        Bytes bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"4497 bytes", templateOf(4497), TooLong},
        {"4512 bytes, a whole group of 16 more", templateOf(4512), TooLong},
        {"65536 bytes", templateOf(65536), TooLong},
        {"1 MB", templateOf(size_t(1) << 20), TooLong},
        {"its first 0x1A one byte too late", withByteAt(templateOf(5000), 4497, 0x1A), TooLong},
        {"0x1A only far behind the limit", withByteAt(templateOf(70000), 65536, 0x1A), TooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir dir;
        dir.write("TESSGEN.DAT", c.bytes);
        testkit::RunResult r = tessgen(dir, GoodCycle + "YMYAPP\n");
        EXPECT_EQ(r.out, Title + "\n" + c.message + Location);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"TESSGEN.DAT"});
        EXPECT_EQ(dir.read("TESSGEN.DAT"), c.bytes);
    }

    // A folder of that name cannot be read as a file.
    testkit::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("TESSGEN.DAT").c_str(), 0755), 0);
    testkit::RunResult r = tessgen(dir, GoodCycle + "YMYAPP\n");
    EXPECT_EQ(r.out, Title + "\nPath/File access error" + Location);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"TESSGEN.DAT"});
}

// Text mode ends the template at its first 0x1A, wherever that lies: inside an answer's
// range, as its very first byte, or exactly at the limit of what the table takes.
TEST(BadTemplate, LoadsOnlyUpToItsFirst0x1A) {
    struct Case {
        std::string what;
        Bytes bytes;
        size_t launcherSize;
    };
    const std::vector<Case> cases = {
        {"0x1A first", withByteAt(templateOf(3300), 0, 0x1A), 0},
        {"nothing but 0x1A", Bytes(3300, 0x1A), 0},
        {"0x1A inside the name's first range", withByteAt(templateOf(3300), 40, 0x1A), 48},
        {"0x1A at 4496 of 5000: exactly the limit loaded", withByteAt(templateOf(5000), 4496, 0x1A),
         4496},
        {"0x1A after 4490 of 70000 bytes", withByteAt(templateOf(70000), 4490, 0x1A), 4496},
        {"an empty template", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir dir;
        dir.write("TESSGEN.DAT", c.bytes);
        testkit::RunResult r = tessgen(dir, GoodCycle + "YMYAPP\n");
        EXPECT_TRUE(r.out.ends_with("\nSaving as: MYAPP   .Geo\n")) << r.out;
        ASSERT_TRUE(dir.exists("MYAPP.GEO"));
        Bytes out = dir.read("MYAPP.GEO");
        EXPECT_EQ(out.size(), c.launcherSize);
        if (out.size() >= 48) {
            EXPECT_EQ(testkit::slice(out, 32, 5), testkit::bytesOf("MyApp"));
        }
        EXPECT_EQ(dir.read("TESSGEN.DAT"), c.bytes);
    }
}

// The prompts and messages of a run in the order they were printed.
std::vector<std::string> eventsOf(const std::string& out) {
    const std::vector<std::string> marks = {Q1, Q2, Q3, Q4, Q5, Redo, OutOfRange};
    std::vector<std::string> events;
    for (size_t at = 0; at < out.size();) {
        size_t best = std::string::npos;
        const std::string* found = nullptr;
        for (const std::string& m : marks) {
            size_t p = out.find(m, at);
            if (p < best) {
                best = p;
                found = &m;
            }
        }
        if (!found) break;
        events.push_back(*found);
        at = best + found->size();
    }
    return events;
}

// Each hostile answer is either asked for again with its designed message or taken as it
// stands; the run then goes on to a launcher that holds what was taken.
TEST(BadAnswers, AreAskedAgainOrTakenAsTyped) {
    struct Line {
        std::string text;     // one answer line, without its line end
        std::string message;  // the message that asks again, or "" when it is taken
    };
    const std::string longLine(100000, 'x');
    const std::vector<Line> name = {
        {"Main, Street", Redo},
        {",", Redo},
        {"\"quoted\" trailing", Redo},
        {"\"quoted\" ,", Redo},
        {"\"\"\"", Redo},
        {"A\x1A"
         "B\t,",
         Redo},
        {std::string("N\x1A") + '\0' + "me, with the rest", Redo},
        {std::string("N\x1A") + '\0' + "me", ""},
    };
    const std::vector<Line> iconName = {{"\x1A\x1A,\x1A", Redo}, {"\"\x1A", ""}};
    const std::vector<Line> number = {
        {"256", OutOfRange},
        {"255.5", OutOfRange},
        {"1e39", OutOfRange},
        {"1e99999999999", OutOfRange},
        {"&HFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", OutOfRange},
        {"&O400", OutOfRange},
        {"&777", OutOfRange},
        {"-0.5", OutOfRange},
        {"-1e-50", ""},  // underflows to minus zero, which is not below zero
    };
    const std::vector<Line> description = {{"a,b,c", Redo}, {longLine, ""}};
    const std::vector<Line> path = {{"\"C:\\A,B\\\" X", Redo}, {"C:\\\x1A\\TOOL.EXE", ""}};

    std::string input;
    std::vector<std::string> expected;
    auto ask = [&](const std::string& prompt, const std::vector<Line>& lines) {
        for (const Line& l : lines) {
            input += l.text + "\n";
            expected.push_back(prompt);
            if (!l.message.empty()) expected.push_back(l.message);
        }
    };
    ask(Q1, name);
    ask(Q2, iconName);
    ask(Q3, number);
    ask(Q4, description);
    ask(Q5, path);
    // The confirmation ignores every key but Y and N, these bytes included.
    input += std::string("\x1A") + '\0' + "\r\x7F" + "yHOSTILE\n";

    testkit::TempDir dir;
    dir.write("TESSGEN.DAT", templateOf(3300));
    testkit::RunResult r = tessgen(dir, input);
    EXPECT_EQ(eventsOf(r.out), expected);
    EXPECT_TRUE(r.out.ends_with("\nSaving as: HOSTILE .Geo\n")) << r.out;
    Bytes out = dir.read("HOSTILE.GEO");
    ASSERT_EQ(out.size(), 3312u);
    // No control byte reaches a field: the name loses its 0x1A and its zero byte, the
    // icon name is left empty (blanks), the path loses the 0x1A between its backslashes.
    EXPECT_EQ(testkit::slice(out, 32, 16), ByteBuilder().text("Nme").zeros(13).get());
    EXPECT_EQ(testkit::slice(out, 1456, 16), testkit::slice(out, 32, 16));
    EXPECT_EQ(testkit::slice(out, 20, 4), testkit::bytesOf("    "));
    EXPECT_EQ(out[24], 0);
    EXPECT_EQ(testkit::slice(out, 244, 7), Bytes(7, 'x'));
    EXPECT_EQ(testkit::slice(out, 1050, 24),
              testkit::bytesOf("C:\\\\TOOL.EXE" + std::string(12, ' ')));
    EXPECT_EQ(testkit::slice(out, 1078, 16), ByteBuilder().text("C:\\").zeros(13).get());
}

// A DOS name that cannot name a file is refused with "Bad file name" and asked for again,
// the answers kept; control bytes are dropped from it as from every answer, and a character
// that code page 437 lacks makes it bad rather than a '?' in the file's name.
TEST(BadAnswers, DosNamesThatCannotNameAFileAreAskedAgain) {
    struct Case {
        std::string typed;
        std::string shown;  // as "Saving as: " shows it, 8 characters
    };
    const std::vector<Case> bad = {
        {"", "        "},
        {"        ", "        "},
        {"\x1A", "        "},  // nothing is left once the control byte is dropped
        {"A\"B", "A\"B     "},
        {"C:", "C:      "},
        {"\\", "\\       "},
        {"A;B", "A;B     "},
        {"LONG.GEO", "LONG.GEO"},
        {"A?", "A?      "},
        {"\xE2\x82\xAC", "?       "},          // the euro sign: code page 437 lacks it
        {"AB\xE2\x98\xBA", "AB      "},        // a smiling face, only a control byte's glyph
        {"ABCDEFGH\xE2\x82\xAC", "ABCDEFGH"},  // even where the name is cut
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(testkit::hex(testkit::bytesOf(c.typed)));
        testkit::TempDir dir;
        dir.write("TESSGEN.DAT", templateOf(3300));
        // Y's own line end, then the name's line.
        testkit::RunResult r = tessgen(dir, GoodCycle + "Y\n" + c.typed + "\nMYAPP\n");
        const std::string tail = "\nSaving as: " + c.shown + ".Geo\n" + BadName +
                                 AskName.substr(2) + "MYAPP\n\nSaving as: MYAPP   .Geo\n";
        EXPECT_TRUE(r.out.ends_with(tail)) << r.out;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"MYAPP.GEO", "TESSGEN.DAT"}));
        EXPECT_EQ(testkit::slice(dir.read("MYAPP.GEO"), 32, 5), testkit::bytesOf("MyApp"));
    }
    // Control bytes inside a name are dropped, and what is left names the file.
    for (const std::string& typed :
         {std::string("AB\x1A") + "CD", std::string("AB") + '\0' + "CD", std::string("A\tB\rCD")}) {
        SCOPED_TRACE(testkit::hex(testkit::bytesOf(typed)));
        testkit::TempDir dir;
        dir.write("TESSGEN.DAT", templateOf(3300));
        testkit::RunResult r = tessgen(dir, GoodCycle + "Y" + typed + "\n");
        EXPECT_TRUE(r.out.ends_with("\nSaving as: ABCD    .Geo\n")) << r.out;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"ABCD.GEO", "TESSGEN.DAT"}));
    }
    // The input ends while the name is asked for again: the report of a pipe that ended.
    testkit::TempDir dir;
    dir.write("TESSGEN.DAT", templateOf(3300));
    testkit::RunResult r = tessgen(dir, GoodCycle + "YA*\n");
    EXPECT_TRUE(r.out.ends_with(BadName + AskName.substr(2) + "\nInput past end" + Location))
        << r.out;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"TESSGEN.DAT"});
}

}  // namespace
