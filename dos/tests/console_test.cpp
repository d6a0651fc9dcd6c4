#include "dos/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "dos/cp437.h"
#include "testkit/bytes.h"
#include "testkit/child.h"
#include "testkit/temp_dir.h"

namespace {

// Reads whatever is waiting on `fd` (or arrives within `ms`), without blocking longer.
std::string drain(int fd, int ms = 50) {
    std::string out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

void put(int fd, const std::string& s) {
    ASSERT_EQ(::write(fd, s.data(), s.size()), ssize_t(s.size()));
}

// A console whose input comes from a pipe holding `input` and whose output goes to a pipe.
struct PipeConsole {
    explicit PipeConsole(const std::string& input) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        put(in[1], input);
        ::close(in[1]);
        inFd = in[0];
        outRead = out[0];
        outWrite = out[1];
        console = std::make_unique<dos::Console>(inFd, outWrite);
    }
    ~PipeConsole() {
        for (int fd : {inFd, outRead, outWrite}) ::close(fd);
    }
    std::string output() { return drain(outRead, 0); }
    int inFd, outRead, outWrite;
    std::unique_ptr<dos::Console> console;
};

// A pseudo-terminal: the console works on its terminal side, the test types on the other.
struct PtyConsole {
    PtyConsole() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(terminal, 0);
        console = std::make_unique<dos::Console>(terminal, terminal);
    }
    ~PtyConsole() {
        ::close(terminal);
        ::close(master);
    }
    void type(const std::string& s) { put(master, s); }
    std::string screen(int ms = 50) { return drain(master, ms); }
    tcflag_t localFlags() {
        termios t{};
        ::tcgetattr(terminal, &t);
        return t.c_lflag;
    }
    int master = -1, terminal = -1;
    std::unique_ptr<dos::Console> console;
};

TEST(ConsoleTest, WritesCodePage437AsUtf8AndClearsOnlyATerminal) {
    PipeConsole pc("");
    pc.console->clearScreen();
    pc.console->write("v1.1\xE1 ");
    pc.console->writeLine("\xDB\xFA|\t");
    EXPECT_EQ(pc.output(), "v1.1\xC3\x9F \xE2\x96\x88\xC2\xB7|\t\n");
    EXPECT_TRUE(pc.console->inputRedirected());
    EXPECT_TRUE(pc.console->outputRedirected());

    PtyConsole tc;
    EXPECT_FALSE(tc.console->inputRedirected());
    EXPECT_FALSE(tc.console->outputRedirected());
    tc.console->clearScreen();
    EXPECT_EQ(tc.screen(), "\x1b[H\x1b[2J");
}

TEST(ConsoleTest, ReadsLinesFromAPipeAndEchoesThem) {
    struct Case {
        std::string input;
        std::string line;
        bool exact = true;  // lastLineExact
    } cases[] = {
        {"abc\nrest", "abc"},
        {"abc\r\n", "abc"},              // a DOS line end
        {"\n", ""},                      // the empty answer
        {"no line end", "no line end"},  // the last line of a file
        {"  blanks \n", "  blanks "},    // kept: parsing is the caller's business
        {"Stra\xC3\x9F"
         "e\n",
         "Stra\xE1"
         "e"},                           // typed UTF-8 becomes code page 437
        {"\xE2\x82\xAC\n", "?", false},  // a character code page 437 lacks
        {"\xE1\xFF\n", "\xE1\xFF"},      // bytes that are not UTF-8 pass unchanged
        {"\xC3\n", "\xC3"},              // a sequence cut short by the line end
        // No control character reaches a line: not a lone carriage return, a tab, Esc,
        // a zero byte, Delete, nor a character shown as a control byte's glyph.
        {"a\rb\n", "ab"},
        {"  tab\t\n", "  tab"},
        {"Text Edit\x1b[D\x1b[D\n", "Text Edit[D[D"},
        {std::string("a\x01") + '\0' + "b\x7F\x1A" + "c\n", "abc"},
        {"\xE2\x98\xBA"
         "face\n",
         "face", false},                          // the smiling face is byte 0x01
        {"house\xE2\x8C\x82\n", "house", false},  // the house is byte 0x7F
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        PipeConsole pc(c.input);
        std::string line = "old";
        ASSERT_TRUE(pc.console->readLine(line));
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(pc.console->lastLineExact(), c.exact);
        EXPECT_EQ(pc.output(), dos::cp437ToUtf8(c.line) + "\n");  // the echo holds no control
    }
}

TEST(ConsoleTest, APromptFromAPipeIsWrittenBeforeTheEcho) {
    PipeConsole pc("ans\n");
    std::string line;
    ASSERT_TRUE(pc.console->readLine(line, "Name\xE1:? "));
    EXPECT_EQ(line, "ans");
    EXPECT_EQ(pc.output(), "Name\xC3\x9F:? ans\n");
}

// Pipes are read in blocks: a line that crosses a block's end, and a key at a block's end
// whose line end begins the next block, read as they would within one block.
TEST(ConsoleTest, LinesAcrossTheBlocksOfAPipe) {
    std::string first(70000, 'a');
    std::string input = first + "\n" + std::string(65534 - 70001 % 65536, 'b') + "\n";
    input += "N\nnext\n";
    testkit::TempDir dir;
    testkit::writeFile(dir.file("input"), testkit::bytesOf(input));
    int in = ::open(dir.file("input").c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    int sink = ::open("/dev/null", O_WRONLY);
    dos::Console console(in, sink);
    std::string line;
    ASSERT_TRUE(console.readLine(line));
    EXPECT_EQ(line, std::string(255, 'a'));
    ASSERT_TRUE(console.readLine(line));
    EXPECT_EQ(line, std::string(255, 'b'));
    EXPECT_EQ(console.readKey(), 'N');
    ASSERT_TRUE(console.readLine(line));
    EXPECT_EQ(line, "next");
    EXPECT_FALSE(console.readLine(line));
    ::close(in);
    ::close(sink);
}

TEST(ConsoleTest, KeepsAtMost255CharactersAndDropsTheRestOfTheLine) {
    PipeConsole pc(std::string(300, 'x') + "\nnext\n");
    std::string line;
    ASSERT_TRUE(pc.console->readLine(line));
    EXPECT_EQ(line, std::string(255, 'x'));
    ASSERT_TRUE(pc.console->readLine(line));
    EXPECT_EQ(line, "next");
    EXPECT_EQ(pc.output(), std::string(255, 'x') + "\nnext\n");

    // The limit counts characters, not the bytes that typed them.
    std::string sharp;
    for (int i = 0; i < 300; ++i) sharp += "\xC3\x9F";
    PipeConsole multi(sharp + "\n");
    ASSERT_TRUE(multi.console->readLine(line));
    EXPECT_EQ(line, std::string(255, '\xE1'));
}

TEST(ConsoleTest, EndOfPipedInput) {
    PipeConsole pc("last");
    std::string line;
    ASSERT_TRUE(pc.console->readLine(line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(pc.console->readLine(line));
    EXPECT_EQ(pc.console->readKey(), dos::KeyEndOfInput);
}

TEST(ConsoleTest, KeysFromAPipeAreSingleBytesWithoutEcho) {
    PipeConsole pc("xY\n\x1b[A\xE1MYAPP\n");
    for (int expected : {int('x'), int('Y'), int('\n'), 0x1B, int('['), int('A'), 0xE1})
        EXPECT_EQ(pc.console->readKey(), expected);
    std::string line;
    ASSERT_TRUE(pc.console->readLine(line));
    EXPECT_EQ(line, "MYAPP");  // only a line end directly after a key is skipped
    EXPECT_EQ(pc.output(), "MYAPP\n");
    EXPECT_EQ(pc.console->readKey(), dos::KeyEndOfInput);
}

// From a pipe a key is a byte, and a line end that directly follows it belongs to it, as
// Enter typed after the key would; the next line is read as it stands.
TEST(ConsoleTest, ALineEndDirectlyAfterAPipedKeyBelongsToTheKey) {
    struct Case {
        std::string input;  // a key, then what follows it
        std::string line;   // the next line read
        bool any = true;    // whether a line is read at all
    } cases[] = {
        {"N\nanswer\n", "answer"}, {"N\r\nanswer\n", "answer"},  // a DOS line end
        {"YMYAPP\n", "MYAPP"},                                   // the name directly after the key
        {"N\n\nanswer\n", ""},      // only one line end belongs to the key
        {"N \nanswer\n", " "},      // a blank is not a line end
        {"N\ranswer\n", "answer"},  // a lone carriage return is dropped as a control
        {"N\n", "", false},         // the input ends after the key's line end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        PipeConsole pc(c.input);
        EXPECT_EQ(pc.console->readKey(), c.input[0]);
        std::string line;
        ASSERT_EQ(pc.console->readLine(line), c.any);
        if (c.any) {
            EXPECT_EQ(line, c.line);
        }
    }
    // A line read without a key before it keeps its empty first line.
    PipeConsole plain("\nanswer\n");
    std::string line = "old";
    ASSERT_TRUE(plain.console->readLine(line));
    EXPECT_EQ(line, "");
}

TEST(ConsoleTest, ErrorLinesGoToTheirOwnDescriptorAsUtf8) {
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    int sink = ::open("/dev/null", O_WRONLY);
    {
        dos::Console console(-1, sink, err[1]);
        console.writeErrorLine(
            "tessgen: GR\x9A\xE1"
            "E");
    }
    EXPECT_EQ(drain(err[0], 0),
              "tessgen: GR\xC3\x9C\xC3\x9F"
              "E\n");
    for (int fd : {err[0], err[1], sink}) ::close(fd);
}

// One line read in the line editor as a user types it: the keys arrive once the editor has
// the terminal (its own mode, without the terminal's line editing), and what it shows is
// read meanwhile, so that its output never waits.
struct EditedLine {
    bool read = false;
    std::string line;
    std::string shown;
};
EditedLine editLine(PtyConsole& tc, const std::string& keys, std::string_view prompt = "> ") {
    EditedLine result;
    std::atomic<bool> done = false;
    std::thread reader([&] {
        result.read = tc.console->readLine(result.line, prompt);
        done = true;
    });
    for (int i = 0; i < 500 && (tc.localFlags() & ICANON); ++i) ::usleep(10000);
    tc.type(keys);
    for (int i = 0; i < 500 && !done; ++i) result.shown += tc.screen(10);
    reader.join();
    result.shown += tc.screen(10);
    return result;
}

const std::string Left = "\x1b[D", Right = "\x1b[C", Up = "\x1b[A", Down = "\x1b[B";

TEST(ConsoleTest, TheLineEditorTakesCursorKeysHomeEndAndDelete) {
    struct Case {
        std::string what;
        std::string keys;
        std::string line;
    } cases[] = {
        {"Left twice, then a character", "abc" + Left + Left + "X\r", "aXbc"},
        {"Left and Right", "abc" + Left + Left + Right + "X\r", "abXc"},
        {"Home (CSI H)", "abc\x1b[HX\r", "Xabc"},
        {"Home (SS3 H)", "abc\x1bOHX\r", "Xabc"},
        {"Home (CSI 1~)", "abc\x1b[1~X\r", "Xabc"},
        {"End (CSI F)", "abc\x1b[H\x1b[FY\r", "abcY"},
        {"End (SS3 F)", "abc\x1b[H\x1bOFY\r", "abcY"},
        {"End (CSI 4~)", "abc\x1b[H\x1b[4~Y\r", "abcY"},
        {"Delete", "abc" + Left + Left + "\x1b[3~\r", "ac"},
        {"Delete at the end deletes nothing", "abc\x1b[3~\r", "abc"},
        {"Backspace", "abcd\x7F\x7F" + Left + "\x7F\r", "b"},
        {"Enter as a line feed", "abc\n", "abc"},
        {"typed UTF-8 becomes code page 437",
         "gr\xC3\xBC\xC3\x9F"
         "e" +
             Left + "X\r",
         "gr\x81\xE1Xe"},
        {"Left moves over a whole character", "\xC3\xBC\xC3\x9F" + Left + "X\r", "\x81X\xE1"},
        {"a character code page 437 lacks", "\xE2\x82\xAC\r", "?"},
        {"Tab inserts nothing", "a\tb\r", "ab"},
        {"a control character quoted in is dropped",
         "a\x16\x01"
         "b\r",
         "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PtyConsole tc;
        EditedLine e = editLine(tc, c.keys);
        ASSERT_TRUE(e.read);
        EXPECT_EQ(e.line, c.line);
        // The terminal is given back as it was: its own line editing and echo.
        EXPECT_TRUE(tc.localFlags() & ICANON);
        EXPECT_TRUE(tc.localFlags() & ECHO);
    }
}

TEST(ConsoleTest, TheLineEditorRecallsEarlierLinesWithUp) {
    PtyConsole tc;
    EXPECT_EQ(editLine(tc, "Text Editor\r").line, "Text Editor");
    EXPECT_EQ(editLine(tc, "EDIT\r").line, "EDIT");
    EXPECT_EQ(editLine(tc, "\r").line, "");           // an empty line is not kept to be recalled
    EXPECT_EQ(editLine(tc, Up + "\r").line, "EDIT");  // the same again is not kept twice
    EXPECT_EQ(editLine(tc, Up + Up + "\r").line, "Text Editor");
    // Kept now: Text Editor, EDIT, Text Editor. Down goes back towards the newest.
    EXPECT_EQ(editLine(tc, Up + Up + Down + "X\r").line, "Text EditorX");
    EXPECT_EQ(editLine(tc, Up + Up + Up + "\r").line, "EDIT");
    // A recalled line is edited like a typed one.
    EXPECT_EQ(editLine(tc, Up + "\x1b[H" + "My \r").line, "My EDIT");

    // Another console starts with no earlier lines.
    PtyConsole other;
    EXPECT_EQ(editLine(other, Up + "new\r").line, "new");
}

TEST(ConsoleTest, TheLineEditorShowsThePromptAndEndsTheLine) {
    PtyConsole tc;
    const std::string prompt = "Enter 'Drive:\\Path\\Filename.Ext' to Program (24 Char.):";
    EditedLine e = editLine(tc, "C:\\DOS\\EDIT.COM" + Left + "\r", prompt);
    EXPECT_EQ(e.line, "C:\\DOS\\EDIT.COM");
    EXPECT_EQ(e.shown.find(prompt), 0u) << e.shown;
    EXPECT_TRUE(e.shown.ends_with("\r\n")) << testing::PrintToString(e.shown);

    // A code page 437 prompt is shown in UTF-8.
    PtyConsole sharp;
    EXPECT_EQ(editLine(sharp, "x\r",
                       "Stra\xE1"
                       "e:? ")
                  .shown.find("Stra\xC3\x9F"
                              "e:? "),
              0u);
}

TEST(ConsoleTest, TheLineEditorEndsAtTheEndOfInputAndKeeps255Characters) {
    PtyConsole tc;
    EditedLine e = editLine(tc, "\x04");  // Ctrl-D on an empty line
    EXPECT_FALSE(e.read);
    EXPECT_TRUE(tc.localFlags() & ICANON);

    PtyConsole longLine;
    EXPECT_EQ(editLine(longLine, std::string(300, 'z') + "\r").line, std::string(255, 'z'));
}

// A fatal signal while a line is edited gives the terminal its line editing and echo back
// before the program ends by it.
TEST(ConsoleTest, ASignalWhileALineIsEditedRestoresTheTerminal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        PtyConsole tc;
        testkit::ChildResult child = testkit::runInChild([&] {
            std::thread signaller([&] {
                for (int i = 0; i < 200 && (tc.localFlags() & ICANON); ++i) ::usleep(10000);
                ::kill(::getpid(), sig);
            });
            signaller.detach();
            std::string line;
            (void)tc.console->readLine(line, "> ");
            return 1;  // the read must not end by itself
        });
        EXPECT_EQ(child.signal, sig) << "exit code " << child.exitCode;
        tcflag_t flags = tc.localFlags();
        EXPECT_TRUE(flags & ICANON);
        EXPECT_TRUE(flags & ECHO);
    }
}

TEST(ConsoleTest, TerminalLineIsEditedAndEchoedByTheTerminal) {
    PtyConsole tc;
    tc.type("helo\x7Flo\n");  // the erase key works, as in any shell
    std::string line;
    ASSERT_TRUE(tc.console->readLine(line));
    EXPECT_EQ(line, "hello");
    std::string shown = tc.screen();
    EXPECT_NE(shown.find("helo"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("hello\r\nhello"), std::string::npos) << "echoed twice: " << shown;

    tc.type(std::string(300, 'z') + "\n");
    ASSERT_TRUE(tc.console->readLine(line));
    EXPECT_EQ(line, std::string(255, 'z'));
    tc.screen();
}

// A terminal left without its line editing and echo (libedit would then not edit) is
// given them for the read: the keys typed meanwhile are edited, and the caller's state is
// given back.
TEST(ConsoleTest, TerminalLineIsEditedEvenIfTheTerminalWasLeftRaw) {
    PtyConsole tc;
    termios t{};
    ::tcgetattr(tc.terminal, &t);
    termios raw = t;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    ::tcsetattr(tc.terminal, TCSANOW, &raw);
    tc.type(
        "ab\x7F"
        "c" +
        Left + "X\n");  // waiting in the raw terminal until it is read
    std::string line;
    bool read = false;
    std::thread wait([&] { read = tc.console->readLine(line); });
    std::string shown;
    for (int i = 0; i < 100 && shown.find('\n') == std::string::npos; ++i) shown += tc.screen(10);
    wait.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(line, "aXc");
    EXPECT_FALSE(tc.localFlags() & ICANON);  // the caller's state is given back
    EXPECT_FALSE(tc.localFlags() & ECHO);
}

TEST(ConsoleTest, TerminalKeyIsReadAloneWithoutEchoAndTheModeIsRestored) {
    PtyConsole tc;
    int key = 0;
    std::thread wait([&] { key = tc.console->readKey(); });
    // Type only once the wait has put the terminal into its key mode, as a user would.
    for (int i = 0; i < 200 && (tc.localFlags() & ICANON); ++i) ::usleep(10000);
    EXPECT_FALSE(tc.localFlags() & (ICANON | ECHO));
    tc.type("q");  // no Enter: the key arrives at once
    wait.join();
    EXPECT_EQ(key, 'q');
    EXPECT_EQ(tc.screen(), "");
    tcflag_t flags = tc.localFlags();
    EXPECT_TRUE(flags & ICANON);
    EXPECT_TRUE(flags & ECHO);
}

// A fatal signal during a key wait gives the terminal its line editing and echo back before
// the program ends by it.
TEST(ConsoleTest, ASignalDuringAKeyWaitRestoresTheTerminal) {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        PtyConsole tc;
        testkit::ChildResult child = testkit::runInChild([&] {
            std::thread signaller([&] {
                for (int i = 0; i < 200 && (tc.localFlags() & ICANON); ++i) ::usleep(10000);
                ::kill(::getpid(), sig);
            });
            signaller.detach();
            (void)tc.console->readKey();
            return 1;  // the wait must not end by itself
        });
        EXPECT_EQ(child.signal, sig) << "exit code " << child.exitCode;
        tcflag_t flags = tc.localFlags();
        EXPECT_TRUE(flags & ICANON);
        EXPECT_TRUE(flags & ECHO);
    }
}

TEST(ConsoleTest, TerminalCursorAndFunctionKeysGiveNoCharacter) {
    struct Case {
        std::string typed;
        int key;
    } cases[] = {
        {"\x1b[A", dos::KeyNoCharacter},     // cursor up
        {"\x1bOy", dos::KeyNoCharacter},     // keypad 9 in application mode: not a 'y'
        {"\x1b[15~", dos::KeyNoCharacter},   // F5
        {"\x1b[1;5C", dos::KeyNoCharacter},  // Ctrl-Right
        {"\x1bn", dos::KeyNoCharacter},      // Alt-n is not an n
        {"\xC3\x9F", 0xE1},                  // a typed sharp s
        {"\xE2\x82\xAC", dos::KeyNoCharacter},
        {{'\x1b', '5'}, dos::KeyNoCharacter},  // Esc takes the byte after it, a digit too
        {"\x1b\x1b", dos::KeyNoCharacter},
        {{'\x1b', '[', '\x01', 'A'}, dos::KeyNoCharacter},      // a control byte inside is skipped
        {"\x1b[" + std::string(32, '1'), dos::KeyNoCharacter},  // at most 32 bytes skipped
        {{'\xC3', 'A'}, dos::KeyNoCharacter},  // a broken character takes the breaking byte
        {"\xCE\xB1", 0xE0},                    // alpha
        {"\xE2\x98\xBA", 0x01},                // the smiling face of code page 437 byte 1
        {"\x80", 0x80},                        // a stray 8-bit byte as it is
    };
    for (const auto& c : cases) {
        PtyConsole tc;
        tc.type(c.typed + "Y");  // the key after the sequence is still there
        EXPECT_EQ(tc.console->readKey(), c.key) << testing::PrintToString(c.typed);
        EXPECT_EQ(tc.console->readKey(), 'Y') << testing::PrintToString(c.typed);
    }
    PtyConsole tc;
    tc.type("\x1b");
    EXPECT_EQ(tc.console->readKey(), 0x1B);  // Esc alone, once nothing follows
}

TEST(ConsoleTest, DiscardsKeysTypedAhead) {
    PtyConsole tc;
    tc.type("abc");
    // Once the terminal has echoed them, the keys are waiting in its input.
    std::string echoed;
    for (int i = 0; i < 40 && echoed.find("abc") == std::string::npos; ++i) echoed += tc.screen();
    ASSERT_EQ(echoed, "abc");
    tc.console->discardTypedKeys();
    tc.type("z");
    EXPECT_EQ(tc.console->readKey(), 'z');
}

}  // namespace
