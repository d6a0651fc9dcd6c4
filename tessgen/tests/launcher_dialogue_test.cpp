/*
 * Calls the dialogue's steps and the fatal report directly, inside the test process, and compares
 * what they print and return. Most tests go through PipedDialogue, which loads the complete input
 * into a pipe before the console exists and collects the output from a second pipe after the call.
 * Input that runs out is therefore seen as end of input, never as a wait. The last test needs a
 * pseudo-terminal and a typing thread instead, because the report pauses for a key only on a
 * terminal.
 */
#include "tessgen/launcher_dialogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "tessgen/fatal_report.h"
#include "tessgen/tests/dialogue_texts.h"

using tessgen::LauncherAnswers;

namespace {

using namespace dialogue_texts;

// Takes what is waiting in fd now and returns without blocking, even though the writing end is
// still open. Call it after the function under test has returned. The bytes are consumed, so a
// second call gives only what was printed since.
std::string drain(int fd) {
    std::string out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

// A console fed from a pipe holding `input`, its output collected from another pipe.
class PipedDialogue {
  public:
    // Nobody reads while input is written or while the dialogue prints, so both texts must fit in
    // a pipe's buffer; a larger one would block the test. Closing in[1] is what makes the console
    // see an end after the last byte.
    explicit PipedDialogue(const std::string& input) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        EXPECT_EQ(::write(in[1], input.data(), input.size()), ssize_t(input.size()));
        ::close(in[1]);
        in_ = in[0];
        outRead_ = out[0];
        outWrite_ = out[1];
        console = std::make_unique<dos::Console>(in_, outWrite_);
    }
    ~PipedDialogue() {
        for (int fd : {in_, outRead_, outWrite_}) ::close(fd);
    }
    std::string output() { return drain(outRead_); }
    std::unique_ptr<dos::Console> console;

  private:
    int in_, outRead_, outWrite_;
};

TEST(DialogueTest, TitleLineAndTwoEmptyLines) {
    PipedDialogue d("");
    tessgen::printTitle(*d.console);
    EXPECT_EQ(d.output(), Title);  // no clear sequence on a pipe
}

// An unquoted comma splits a line into two items, which is refused and the prompt repeated; in
// quotes it is part of one item. With true as the last argument "? " follows the prompt. Blanks
// around an unquoted answer are dropped, though the echoed line keeps them. If the input ends
// after a refused line the result is nullopt.
TEST(DialogueTest, ReadAnswerAsksAgainAfterALineOfTwoItems) {
    PipedDialogue d("Main, Street\n\"Main, Street\"\n");
    auto answer = tessgen::readAnswer(*d.console, "Street:", false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "Main, Street");
    EXPECT_EQ(d.output(), "Street:Main, Street\nRedo from start\nStreet:\"Main, Street\"\n");

    PipedDialogue q("  MYAPP  \n");
    EXPECT_EQ(tessgen::readAnswer(*q.console, "Name:", true), "MYAPP");
    EXPECT_EQ(q.output(), "Name:?   MYAPP  \n");

    PipedDialogue ended("a,b\n");
    EXPECT_EQ(tessgen::readAnswer(*ended.console, "X:", false), std::nullopt);
}

TEST(DialogueTest, AskAnswersFitsEveryFieldToItsWidth) {
    struct Case {
        std::string input;
        LauncherAnswers answers;
    } cases[] = {
        {"MyApp\nAB\n7\nTool\nC:\\APPS\\TOOL.EXE\n",
         {"MyApp", "AB  ", "\x07", "Tool   ", "C:\\APPS\\TOOL.EXE        ", ""}},
        {"ABCDEFGHIJKLMNOPQRST\nICONS\n255\nDescription\n"
         "C:\\A\\VERY\\LONG\\PATH\\TO\\THE\\PROGRAM.EXE\n",
         {"ABCDEFGHIJKLMNOP", "ICON", "\xFF", "Descrip", "C:\\A\\VERY\\LONG\\PATH\\TO\\T", ""}},
        {"\n\n\n\n\n", {"", "    ", std::string(1, '\0'), "       ", std::string(24, ' '), ""}},
        {"\"  A, B  \"\n\" x\"\n&H41\n\"a,b\"\n\"  \"\n",
         {"  A, B  ", " x  ", "A", "a,b    ", std::string(24, ' '), ""}},
    };
    for (const auto& c : cases) {
        PipedDialogue d(c.input);
        LauncherAnswers a;
        a.programDir = "";
        ASSERT_TRUE(tessgen::askAnswers(*d.console, a)) << c.input;
        EXPECT_EQ(a.name, c.answers.name);
        EXPECT_EQ(a.iconName, c.answers.iconName);
        EXPECT_EQ(a.iconNumber, c.answers.iconNumber);
        EXPECT_EQ(a.description, c.answers.description);
        EXPECT_EQ(a.programPath, c.answers.programPath);
    }
}

// The range is checked on the number as typed, before its fraction goes: 255.4 and -0.4 are
// refused although they would round to 255 and 0, while 2.5 is taken as 2. Only the number
// question is repeated after a refusal.
TEST(DialogueTest, OutOfRangeNumbersAreAskedAgainAndEarlierAnswersStay) {
    PipedDialogue d("Name\nIcon\n-1\n256\n255.4\n-0.4\n2.5\nDesc\nPath\n");
    LauncherAnswers a;
    ASSERT_TRUE(tessgen::askAnswers(*d.console, a));
    EXPECT_EQ(a.name, "Name");
    EXPECT_EQ(a.iconName, "Icon");
    EXPECT_EQ(a.iconNumber, std::string(1, '\x02'));
    const std::string again = "Out of Range, Please Re-Enter\n";
    EXPECT_EQ(d.output(), Q1 + "Name\n" + Q2 + "Icon\n" + Q3 + "-1\n" + again + Q3 + "256\n" +
                              again + Q3 + "255.4\n" + again + Q3 + "-0.4\n" + again + Q3 +
                              "2.5\n" + Q4 + "Desc\n" + Q5 + "Path\n");
}

TEST(DialogueTest, SummaryAndTheYesNoWait) {
    LauncherAnswers a{"MyApp", "AB  ", "\x07", "Tool   ", "C:\\APPS\\TOOL.EXE        ", ""};
    // The line ends, blank, digit and escape sequence must all be skipped before Y counts. None of
    // these keys is echoed, so the output stops at the question.
    PipedDialogue d("x\n\r 1\x1b[AqY");
    EXPECT_EQ(tessgen::confirmAnswers(*d.console, a), 'Y');
    EXPECT_EQ(d.output(), Title +
                              "GeoManger Name............MyApp\n"
                              "Icon Name, Number.........AB  , 7 \n"
                              "Description...............Tool   \n"
                              "Drive:\\Path\\FileName.Ext..C:\\APPS\\TOOL.EXE        \n"
                              "\n\n"
                              "Is the Above Information Correct? Y/N\n");
    for (char key : {'y', 'N', 'n'}) {
        PipedDialogue k(std::string("abc") + key);
        EXPECT_EQ(tessgen::confirmAnswers(*k.console, a), key);
    }
    // Input that ends without a valid key returns 0, which a caller can tell from the four
    // letters.
    PipedDialogue none("abc");
    EXPECT_EQ(tessgen::confirmAnswers(*none.console, a), 0);

    // The byte 0xFF has to print as 255, so it must be read as unsigned; as a signed char it would
    // show -1.
    LauncherAnswers empty{"", "    ", std::string(1, '\xFF'), "       ", std::string(24, ' '), ""};
    PipedDialogue e("Y");
    EXPECT_EQ(tessgen::confirmAnswers(*e.console, empty), 'Y');
    std::string out = e.output();
    EXPECT_NE(out.find("\nGeoManger Name............\n"), std::string::npos);
    EXPECT_NE(out.find("\nIcon Name, Number.........    , 255 \n"), std::string::npos);
}

// The result is always eight characters wide here: MYAPP gains three blanks, LONGERNAME loses its
// last two letters.
TEST(DialogueTest, DosNameIsCutOrPaddedToEight) {
    PipedDialogue d("MYAPP\n");
    EXPECT_EQ(tessgen::askDosName(*d.console), "MYAPP   ");
    EXPECT_EQ(d.output(), "Enter 8 Letter DOS Name for Launcher:? MYAPP\n");
    PipedDialogue l("LONGERNAME\n");
    EXPECT_EQ(tessgen::askDosName(*l.console), "LONGERNA");
}

TEST(FatalReportTest, RedirectedConsoleDoesNotWait) {
    PipedDialogue d("");
    tessgen::reportFatal(*d.console, "Disk full");
    EXPECT_EQ(d.output(), "\nDisk full in module TESSGEN at address 1D4B:02A6\n");
}

// The report discards keys typed before its pause, so a single early key could never end it. A
// second thread keeps typing while reportFatal blocks this one.
TEST(FatalReportTest, TerminalWaitsForAKeyTypedAfterTheReport) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // No echo: on a busy machine the echo of a key typed now can land inside the report.
    termios modes{};
    ASSERT_EQ(::tcgetattr(terminal, &modes), 0);
    modes.c_lflag &= ~tcflag_t(ECHO);
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &modes), 0);
    dos::Console console(terminal, terminal);
    // A key typed before the pause is thrown away; the test keeps typing until one counts.
    ASSERT_EQ(::write(master, "k", 1), 1);
    // Atomic because this thread sets it while the typist reads it.
    std::atomic<bool> done{false};
    std::thread typist([&] {
        while (!done) {
            ::usleep(50000);
            if (::write(master, "z", 1) != 1) break;
        }
    });
    tessgen::reportFatal(console, "File not found");
    done = true;
    // Joined before the master is read to its end and closed, so that no key is written to a
    // closed descriptor.
    typist.join();
    std::string shown;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // Waits up to 50 ms for more, unlike drain, since terminal output may reach the master a
        // little late; the first silence of that length ends the loop.
        if (::poll(&p, 1, 50) <= 0) break;
        char buf[512];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, size_t(n));
    }
    // The terminal turns each line end into \r\n on output, hence the difference from the piped
    // report. A search is used so that other text around the report does not matter.
    EXPECT_NE(shown.find("File not found in module TESSGEN at address 1D4B:02A6\r\n\r\n"
                         "Hit any key to return to system"),
              std::string::npos)
        << shown;
    ::close(terminal);
    ::close(master);
}

}  // namespace
