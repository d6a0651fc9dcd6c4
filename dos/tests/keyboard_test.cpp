#include "dos/keyboard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/screen_curses.h"
#include "testkit/temp_dir.h"
#include "testkit/tmux_session.h"

namespace {

TEST(ScriptedKeyboard, PlaysBackItsKeysThenGivesTheEndCode) {
    dos::ScriptedKeyboard k{'a', dos::KeyUp, dos::KeyReturn};
    EXPECT_EQ(k.remaining(), 3u);
    EXPECT_EQ(k.readKey(), 'a');
    EXPECT_EQ(k.readKey(), dos::KeyUp);
    k.push(dos::KeyAltF);
    EXPECT_EQ(k.readKey(), dos::KeyReturn);
    EXPECT_EQ(k.readKey(), dos::KeyAltF);
    EXPECT_EQ(k.remaining(), 0u);
    EXPECT_EQ(k.readsPastEnd(), 0u);
    EXPECT_EQ(k.readKey(), dos::KeyEsc);  // used up: Esc, and counted
    EXPECT_EQ(k.readKey(), dos::KeyEsc);
    EXPECT_EQ(k.readsPastEnd(), 2u);

    dos::ScriptedKeyboard n({}, 'N');
    EXPECT_EQ(n.readKey(), 'N');
    EXPECT_EQ(n.readsPastEnd(), 1u);
}

TEST(ScriptedKeyboard, GivesScriptedMouseReportsOnlyWhileAskedFor) {
    using dos::MouseAction;
    const dos::MouseEvent press{MouseAction::Press, 0, 5, 6}, drag{MouseAction::Drag, 0, 7, 6};
    dos::ScriptedKeyboard k{'a'};
    k.pushMouse(press);
    k.push('b');
    k.pushMouse(drag);
    k.pushMouse(press);
    EXPECT_EQ(k.readKey(), 'a');
    EXPECT_EQ(k.readKey(), 'b');  // not asked for: the report is passed over
    k.reportMouse(true);
    EXPECT_EQ(k.readKey(), dos::KeyMouse);
    EXPECT_EQ(k.lastMouse(), drag);
    EXPECT_EQ(k.readKey(), dos::KeyMouse);
    EXPECT_EQ(k.lastMouse(), press);
    EXPECT_EQ(k.readKey(), dos::KeyEsc);
    EXPECT_EQ(k.readsPastEnd(), 1u);
}

}  // namespace

// The real terminal backends, shown and typed on in a tmux pane. The test binary runs
// itself inside tmux with DOS_CONSOLE_CHILD naming a file, where the child reports.
namespace {

std::string readText(const std::string& path) {
    testkit::Bytes b = testkit::readFile(path);
    return std::string(b.begin(), b.end());
}

// Draws a small screen and reports every key until 'q'.
void runChild(const char* reportPath) {
    FILE* report = std::fopen(reportPath, "w");
    if (!report) return;
    std::setvbuf(report, nullptr, _IONBF, 0);
    dos::TerminalScreen screen;
    std::string message;
    if (!screen.enterPainterMode(message)) {
        std::fprintf(report, "refused: %s\n", message.c_str());
        std::fclose(report);
        return;
    }
    std::fprintf(report, "pid %d colours %d\n", int(::getpid()), screen.hasSixteenColours());
    screen.setCursorShape(dos::CursorShape::Block);
    screen.setBackground(7);
    screen.setTextColour(0);
    screen.clearScreen();
    screen.moveTo(2, 2);
    screen.setTextColour(15);
    screen.write("Pixmoor v0.4\xE1");
    screen.moveTo(2, 5);
    const int colours[] = {4, 12, 7, 1};
    for (int c : colours) {
        screen.setTextColour(c);
        screen.setBackground(c == 7 ? 0 : 7);
        screen.putChar(0xDB);
    }
    screen.setTextColour(0);
    screen.setBackground(7);
    screen.putChar(0xFA);
    dos::TerminalKeyboard keyboard(screen);
    for (int n = 1;; ++n) {
        screen.moveTo(2, 42);
        screen.setTextColour(1);
        screen.write("keys read: " + std::to_string(n - 1) + " ");
        dos::keyCode k = keyboard.readKey();
        if (k == dos::KeyMouse) {
            const dos::MouseEvent e = keyboard.lastMouse();
            std::fprintf(report, "mouse %d %d %d %d\n", int(e.action), e.button, e.column, e.row);
            continue;
        }
        std::fprintf(report, "%x\n", unsigned(k));
        if (k == 'm') keyboard.reportMouse(true);  // from here on the mouse gives keys
        if (k == 'q') break;
    }
    screen.leavePainterMode();
    std::fprintf(report, "done\n");
    std::fclose(report);
}

// The test binary itself in a tmux pane of the test's folder, as the child of these tests.
class TmuxPane {
  public:
    TmuxPane(const testkit::TempDir& dir, const std::string& report, int width, int height,
             const std::string& term)
        : session_(dir.path()) {
        char self[4096];
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        testkit::TmuxProgram program;
        program.command = {std::string(self, size_t(n < 0 ? 0 : n)),
                           "--gtest_filter=TerminalConsole.*"};
        program.env = {{"DOS_CONSOLE_CHILD", report}};
        program.term = term;
        program.width = width;
        program.height = height;
        program.memcheck = false;  // the test binary, not a program under test
        EXPECT_TRUE(session_.start(program)) << "tmux did not start";
    }
    // A tmux format as the pane has it, such as "#{alternate_on}".
    std::string display(const std::string& format) const { return session_.display(format); }
    void tmux(const std::vector<std::string>& args) const { session_.tmux(args); }
    // The pane once it has not changed for 150 ms.
    std::string stable(bool colours = false) const {
        testkit::TmuxSession::Screen screen = session_.stable();
        return colours ? screen.coloured : session_.capture();
    }
    void keys(const std::vector<std::string>& k) const {
        session_.sendKeys(k);
        stable();
    }

  private:
    testkit::TmuxSession session_;
};

// The report once it contains `text` (at most about 10 seconds).
std::string waitForReport(const std::string& path, const std::string& text) {
    std::string got = readText(path);
    for (int i = 0; i < 200 && got.find(text) == std::string::npos; ++i) {
        ::usleep(50000);
        got = readText(path);
    }
    return got;
}

std::string line(const std::string& pane, int row) {
    size_t pos = 0;
    for (int r = 1; r < row && pos != std::string::npos; ++r) {
        pos = pane.find('\n', pos);
        if (pos != std::string::npos) ++pos;
    }
    if (pos == std::string::npos) return "";
    return pane.substr(pos, pane.find('\n', pos) - pos);
}

TEST(TerminalConsole, ShowsCodePage437InColourAndDecodesTypedKeys) {
    if (const char* report = std::getenv("DOS_CONSOLE_CHILD")) {
        runChild(report);
        return;
    }
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    testkit::TempDir dir;
    std::string report = dir.file("report");
    TmuxPane pane(dir, report, 80, 50, "tmux-256color");
    waitForReport(report, "pid ");
    std::string shown = pane.stable();
    EXPECT_EQ(line(shown, 2), " Pixmoor v0.4\xC3\x9F");
    EXPECT_EQ(line(shown, 5), " \xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xC2\xB7");
    EXPECT_EQ(line(shown, 42), " keys read: 0");
    EXPECT_EQ(pane.display("#{alternate_on} #{cursor_x} #{cursor_y}"), "1 14 41");
    // Light red is a colour of its own (not bold red) with 16 colours.
    std::string coloured = line(pane.stable(true), 5);
    EXPECT_NE(coloured.find("\x1B[31m\xE2\x96\x88\x1B[91m\xE2\x96\x88"), std::string::npos)
        << coloured;
    EXPECT_NE(coloured.find("\x1B[37m\x1B[40m"), std::string::npos) << coloured;  // 7 on 0
    EXPECT_EQ(readText(report).substr(0, 4), "pid ");
    EXPECT_NE(readText(report).find("colours 1"), std::string::npos);

    for (const char* k : {"Up", "Home", "End", "PPage", "NPage", "Left", "Right", "Down", "M-x",
                          "M-f", "F1", "F10", "BSpace", "C-h", "Enter", "Escape"})
        pane.keys({k});
    pane.keys({"-l", "\xC3\x9F"});  // typed as text
    for (const char* k : {"a", "q"}) pane.keys({k});
    std::string keys = waitForReport(report, "done");
    EXPECT_EQ(keys.substr(keys.find('\n') + 1),
              "148\n147\n14f\n149\n151\n14b\n14d\n150\n12d\n121\n13b\n144\n8\n8\nd\n1b\n"
              "e1\n61\n71\ndone\n");
    EXPECT_EQ(pane.display("#{alternate_on}"), "0");  // the terminal is back
}

// The mouse modes as tmux keeps them for the pane: any at all, 1002 (which tmux keeps in
// place of 1000, asked for first) and SGR 1006.
const char* const MouseModes = "#{mouse_any_flag} #{mouse_button_flag} #{mouse_sgr_flag}";

TEST(TerminalConsole, AsksForMouseReportsAndDecodesThemFromTheBytes) {
    if (std::getenv("DOS_CONSOLE_CHILD")) return;
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    // Both kinds of terminal description: one names the SGR report's start as its mouse
    // key, the other the older form's; curses must take neither for a key of its own.
    for (const char* term : {"xterm-256color", "tmux-256color"}) {
        SCOPED_TRACE(term);
        testkit::TempDir dir;
        std::string report = dir.file("report");
        TmuxPane pane(dir, report, 80, 50, term);
        waitForReport(report, "pid ");
        pane.stable();
        EXPECT_EQ(pane.display(MouseModes), "1 1 1");
        // Before the keyboard is asked for them, reports give no key at all.
        pane.keys({"-l", "\x1B[<0;10;5M"});
        pane.keys({"m"});
        pane.keys({"-l", "\x1B[<0;10;5M"});
        pane.keys({"-l", "\x1B[<32;300;41M"});  // a drag in a column past 223
        pane.keys({"-l", "\x1B[<0;300;41m"});
        pane.keys({"-l", "\x1B[<65;2;3M"});
        pane.keys({"q"});
        std::string keys = waitForReport(report, "done");
        EXPECT_EQ(keys.substr(keys.find('\n') + 1),
                  "6d\nmouse 0 0 10 5\nmouse 1 0 300 41\nmouse 2 0 300 41\nmouse 4 -1 2 3\n71\n"
                  "done\n");
        EXPECT_EQ(pane.display(MouseModes), "0 0 0");  // switched off again
    }
}

TEST(TerminalConsole, UsesBoldForBrightColoursOnAnEightColourTerminal) {
    if (std::getenv("DOS_CONSOLE_CHILD")) return;
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    testkit::TempDir dir;
    std::string report = dir.file("report");
    TmuxPane pane(dir, report, 80, 50, "screen");
    waitForReport(report, "pid ");
    std::string coloured = line(pane.stable(true), 5);
    EXPECT_NE(readText(report).find("colours 0"), std::string::npos);
    EXPECT_EQ(coloured.find("91m"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\x1B[31m\xE2\x96\x88\x1B[1m\xE2\x96\x88"), std::string::npos)
        << coloured;  // red, then light red as bold red
    EXPECT_NE(coloured.find("\x1B[37m\x1B[40m"), std::string::npos) << coloured;
    EXPECT_EQ(line(pane.stable(), 2), " Pixmoor v0.4\xC3\x9F");
    pane.keys({"q"});
}

TEST(TerminalConsole, RefusesATooSmallTerminalNamingBothSizes) {
    if (std::getenv("DOS_CONSOLE_CHILD")) return;
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    testkit::TempDir dir;
    std::string report = dir.file("report");
    TmuxPane pane(dir, report, 70, 30, "tmux-256color");
    waitForReport(report, "refused");
    pane.stable();
    EXPECT_EQ(readText(report),
              "refused: The terminal must have at least 80 columns and 42 rows; it has 70 "
              "columns and 30 rows.\n");
    EXPECT_EQ(pane.display("#{alternate_on}"), "0");
}

TEST(TerminalConsole, RepaintsAfterAResizeWithoutGivingAKey) {
    if (std::getenv("DOS_CONSOLE_CHILD")) return;
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    testkit::TempDir dir;
    std::string report = dir.file("report");
    TmuxPane pane(dir, report, 80, 50, "tmux-256color");
    waitForReport(report, "pid ");
    pane.stable();
    // Shrinking cuts the pane's rows off; growing again shows them only when repainted.
    pane.tmux({"resize-window", "-t", testkit::TmuxSession::Name, "-x", "60", "-y", "20"});
    pane.stable();
    pane.tmux({"resize-window", "-t", testkit::TmuxSession::Name, "-x", "80", "-y", "50"});
    std::string shown = pane.stable();
    EXPECT_EQ(line(shown, 2), " Pixmoor v0.4\xC3\x9F");
    EXPECT_EQ(line(shown, 42), " keys read: 0");
    pane.keys({"q"});
    std::string keys = waitForReport(report, "done");
    EXPECT_EQ(keys.substr(keys.find('\n') + 1), "71\ndone\n");
}

TEST(TerminalConsole, RestoresTheTerminalOnSigterm) {
    if (std::getenv("DOS_CONSOLE_CHILD")) return;
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    testkit::TempDir dir;
    std::string report = dir.file("report");
    TmuxPane pane(dir, report, 80, 50, "tmux-256color");
    std::string text = waitForReport(report, "pid ");
    pane.stable();
    ASSERT_EQ(text.substr(0, 4), "pid ");
    int pid = std::atoi(text.c_str() + 4);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(pane.display("#{alternate_on}"), "1");
    EXPECT_EQ(pane.display(MouseModes), "1 1 1");
    ::kill(pid, SIGTERM);
    pane.stable();
    for (int i = 0; i < 100 && pane.display("#{pane_dead_signal}").empty(); ++i) {
        pane.tmux({"run-shell", "true"});  // lets tmux collect the exit status
        ::usleep(50000);
    }
    EXPECT_EQ(pane.display("#{alternate_on} #{pane_dead} #{pane_dead_signal}"), "0 1 15");
    EXPECT_EQ(pane.display(MouseModes), "0 0 0");
}

}  // namespace

namespace {

// When the terminal's input is gone, reading a key ends the program as a hang-up does
// (after restoring the terminal) instead of spinning or inventing keys.
TEST(TerminalKeyboardDeathTest, EndsAsOnAHangUpWhenTheInputIsGone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        ::setenv("COLUMNS", "80", 1);
        ::setenv("LINES", "50", 1);
        std::FILE* out = std::tmpfile();
        std::FILE* in = std::fopen("/dev/null", "r");
        dos::TerminalScreen screen(out, in, "tmux-256color");
        std::string message;
        if (!screen.enterPainterMode(message)) std::exit(3);
        dos::TerminalKeyboard keyboard(screen);
        keyboard.readKey();
        std::exit(4);
    };
    EXPECT_EXIT(run(), testing::KilledBySignal(SIGHUP), "");
}

}  // namespace
