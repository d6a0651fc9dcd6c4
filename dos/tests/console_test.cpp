#include "dos/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "testkit/child.h"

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
    } cases[] = {
        {"abc\nrest", "abc"},
        {"abc\r\n", "abc"},                // a DOS line end
        {"a\rb\n", "a\rb"},                // a lone carriage return is a character
        {"\n", ""},                        // the empty answer
        {"no line end", "no line end"},    // the last line of a file
        {"  blanks \t\n", "  blanks \t"},  // kept: parsing is the caller's business
        {"Stra\xC3\x9F"
         "e\n",
         "Stra\xE1"
         "e"},                       // typed UTF-8 becomes code page 437
        {"\xE2\x82\xAC\n", "?"},     // a character code page 437 lacks
        {"\xE1\xFF\n", "\xE1\xFF"},  // bytes that are not UTF-8 pass unchanged
        {"\xC3\n", "\xC3"},          // a sequence cut short by the line end
    };
    for (const auto& c : cases) {
        PipeConsole pc(c.input);
        std::string line = "old";
        ASSERT_TRUE(pc.console->readLine(line)) << c.input;
        EXPECT_EQ(line, c.line) << c.input;
        std::string echo = pc.output();
        ASSERT_FALSE(echo.empty());
        EXPECT_EQ(echo.back(), '\n');
    }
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
    EXPECT_EQ(line, "MYAPP");  // nothing after a key is skipped
    EXPECT_EQ(pc.output(), "MYAPP\n");
    EXPECT_EQ(pc.console->readKey(), dos::KeyEndOfInput);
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

TEST(ConsoleTest, TerminalLineIsReadInCanonicalModeEvenIfTheTerminalWasLeftRaw) {
    PtyConsole tc;
    termios t{};
    ::tcgetattr(tc.terminal, &t);
    termios raw = t;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    ::tcsetattr(tc.terminal, TCSANOW, &raw);
    std::string line;
    bool read = false;
    std::thread wait([&] { read = tc.console->readLine(line); });
    // Type once the read has given the terminal its line editing back.
    for (int i = 0; i < 200 && !(tc.localFlags() & ICANON); ++i) ::usleep(10000);
    tc.type(
        "ab\x7F"
        "c\n");
    wait.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(line, "ac");
    EXPECT_FALSE(tc.localFlags() & ICANON);  // the caller's state is given back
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
