/*
 * Drives the one-row prompt functions of pxmoor with scripted keys on a screen held in memory, and
 * checks text, colours, cursor and returned values. Most tests build a Fixture, whose keyboard
 * photographs row 42 just before it hands out a key. The picture seen[n] therefore shows the row
 * after n keys have been handled, which is how a test looks at a prompt that has been wiped by the
 * time the call returns. What must hold after the call is read from the live screen instead. The
 * last test runs in a child process, because the code under test ends the program.
 */
#include "pxmoor/prompt_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using dos::Cell;
using pxmoor::keyCode;
using pxmoor::PainterIo;

// The prompt row and the cursor as they were when a key was read.
struct Snapshot {
    std::string text;  // columns 1-80 of row 42
    // Index i is column i + 1, here and in text; the checks below subtract 1 from a column for
    // that reason.
    std::vector<Cell> cells;
    int cursorColumn;
    int cursorRow;
};

// Plays back keys and remembers what the screen showed at each read.
class WatchingKeyboard : public dos::Keyboard {
  public:
    WatchingKeyboard(dos::MemoryScreen& screen, std::vector<keyCode> keys)
        : screen_(screen), script_(std::move(keys)) {}
    // The picture is taken before the script is asked, so it shows what the user would see while
    // the prompt waits. Taking it afterwards would change nothing on the screen but would tie it
    // to the wrong moment if the script ran out.
    keyCode readKey() override {
        Snapshot s{screen_.rowText(42), {}, screen_.cursorColumn(), screen_.cursorRow()};
        for (int c = 1; c <= 80; ++c) s.cells.push_back(screen_.cell(c, 42));
        seen.push_back(s);
        return script_.readKey();
    }
    std::vector<Snapshot> seen;
    // Lets a test count the keys a prompt left unread.
    dos::ScriptedKeyboard& script() { return script_; }

  private:
    dos::MemoryScreen& screen_;
    dos::ScriptedKeyboard script_;
};

// Starts a test from a known state: painter mode on, the screen blank in colour 0 on 7. Cells that
// a prompt must not touch are compared with exactly that value.
struct Fixture {
    explicit Fixture(std::vector<keyCode> keys) : keyboard(screen, std::move(keys)) {
        std::string message;
        // EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot
        // be used in a constructor.
        EXPECT_TRUE(screen.enterPainterMode(message));
        screen.setBackground(7);
        screen.setTextColour(0);
        screen.clearScreen();
    }
    // The order of these members matters: keyboard keeps a reference to screen, and console is
    // built from both, so screen has to be constructed first and destroyed last.
    dos::MemoryScreen screen{80, 50};
    WatchingKeyboard keyboard;
    PainterIo console{screen, keyboard};
};

// Text `text` from column 2 of the snapshot, and the cells after it still blank.
void expectPromptText(const Snapshot& s, const std::string& text) {
    // Compares only as many characters as `text` has. Callers add trailing spaces to it when the
    // cells behind the words must be blank too.
    EXPECT_EQ(s.text.substr(1, text.size()), text);
    EXPECT_EQ(s.text[0], ' ');
}

// `from` is a 1-based column: from 2 with count 25 checks columns 2 to 26.
void expectColours(const Snapshot& s, int from, int count, int fg, int bg) {
    for (int c = from; c < from + count; ++c) {
        EXPECT_EQ(s.cells[std::size_t(c - 1)].fg, fg) << "column " << c;
        EXPECT_EQ(s.cells[std::size_t(c - 1)].bg, bg) << "column " << c;
    }
}

// Columns 2-80 of row 42 blank on light gray in text colour `fg`; column 1 untouched.
void expectClearedRow(const dos::MemoryScreen& s, int fg) {
    for (int c = 2; c <= 80; ++c) EXPECT_EQ(s.cell(c, 42), (Cell{' ', std::uint8_t(fg), 7})) << c;
    // Column 1 must still have the colours the Fixture cleared it to, so this check suits only
    // tests that leave that column alone.
    EXPECT_EQ(s.cell(1, 42), (Cell{' ', 0, 7}));
}

TEST(PromptLine, AskYesNoShowsTheQuestionAndAcceptsYAndJ) {
    const struct {
        // 0x159 and 0x24A have the low bytes of 'Y' and 'J'. They must count as no, which fails if
        // the key is cut to eight bits before it is compared.
        keyCode key;
        bool yes;
    } answers[] = {{'Y', true},  {'y', true},    {'J', true},    {'j', true},
                   {'N', false}, {'n', false},   {0x1B, false},  {0x0D, false},
                   {'x', false}, {0x115, false}, {0x159, false}, {0x24A, false}};
    for (const auto& a : answers) {
        Fixture f({a.key});
        EXPECT_EQ(pxmoor::askYesNo(f.console, "Terminate program"), a.yes) << a.key;
        ASSERT_EQ(f.keyboard.seen.size(), 1u);
        const Snapshot& s = f.keyboard.seen[0];
        expectPromptText(s, "Terminate program (Y/N)? ");
        // The 17 letters of the question and the 8 of " (Y/N)? " fill columns 2 to 26, which puts
        // the cursor on 27.
        expectColours(s, 2, 25, 1, 7);
        EXPECT_EQ(s.cursorColumn, 27);
        EXPECT_EQ(s.cursorRow, 42);
        expectClearedRow(f.screen, 1);
    }
}

// Letters come back in the case they were typed, and Esc, Up and Alt-F are returned like other
// keys, so it is the caller who decides what they mean.
TEST(PromptLine, AskKeyReturnsTheKeyTyped) {
    for (keyCode key : {keyCode('v'), keyCode('Q'), dos::KeyEsc, dos::KeyUp, dos::KeyAltF}) {
        Fixture f({key});
        EXPECT_EQ(pxmoor::askKey(f.console, "Which icon-type (V)ga, (M)onochrome, (C)ga"), key);
        const Snapshot& s = f.keyboard.seen.at(0);
        expectPromptText(s, "Which icon-type (V)ga, (M)onochrome, (C)ga: ");
        expectColours(s, 2, 44, 1, 7);
        EXPECT_EQ(s.cursorColumn, 46);
        expectClearedRow(f.screen, 1);
    }
}

TEST(PromptLine, ShowMessageLeavesTheTextStanding) {
    Fixture f({});
    const std::string text = "Move-Mode: Use cursor-keys to move picture, Return to exit";
    pxmoor::showMessage(f.console, text);
    EXPECT_EQ(f.screen.rowText(42).substr(1, text.size()), text);
    for (int c = 2; c < 2 + int(text.size()); ++c) EXPECT_EQ(f.screen.cell(c, 42).fg, 0);
    for (int c = 2; c < 2 + int(text.size()); ++c) EXPECT_EQ(f.screen.cell(c, 42).bg, 7);
    // The cursor rests on the column right after the message.
    EXPECT_EQ(f.screen.cursorColumn(), 2 + int(text.size()));
    EXPECT_TRUE(f.keyboard.seen.empty());  // reads no key

    pxmoor::clearPromptLine(f.console);
    expectClearedRow(f.screen, 0);
}

TEST(PromptLine, ReportErrorShowsWhiteOnRedAndEatsItsKey) {
    for (keyCode dismiss : {dos::KeyEsc, keyCode('x'), dos::KeyReturn, dos::KeyUp}) {
        // The second key shows that the error takes exactly one: if the dismissing key were left
        // in the queue, the read below would return it instead of 'q'.
        Fixture f({dismiss, 'q'});
        pxmoor::reportError(f.console, "File not found or no GEOS-file");
        const Snapshot& s = f.keyboard.seen.at(0);
        const std::string shown = " File not found or no GEOS-file ! ";
        expectPromptText(s, shown);
        expectColours(s, 2, int(shown.size()), 15, 4);
        EXPECT_EQ(s.cells[1 + shown.size()], (Cell{' ', 0, 7}));  // nothing beyond it
        EXPECT_EQ(f.keyboard.seen.size(), 1u);
        // The dismissing key is gone; the next read gets the key after it.
        EXPECT_EQ(pxmoor::readKey(f.console), 'q');
        // Clearing resets the background to 7 but keeps the text colour, so the blanks carry the
        // error's 15.
        expectClearedRow(f.screen, 15);
    }
}

// The row reads blank, message, " ! ", cause, blank. For the longest pair that is 1 + 41 + 3 + 31
// + 1 = 77 columns. With the 40-letter cause, 45 columns are gone before it starts, so 32 letters
// fit and the closing blank is lost. An empty cause adds nothing, not even a second blank.
TEST(PromptLine, ReportErrorShowsTheCauseAfterTheMessageWithinTheRow) {
    const struct {
        std::string message;
        std::string cause;
        std::string shown;  // from column 2
    } cases[] = {
        {"File not found or no GEOS-file", "no such folder",
         " File not found or no GEOS-file ! no such folder "},
        {"Can't create new file", "disk full", " Can't create new file ! disk full "},
        // The longest message and cause fill the 77 columns exactly.
        {"Can't save icon (file might be corrupted)", "read-only file or no permission",
         " Can't save icon (file might be corrupted) ! read-only file or no permission "},
        // A longer cause is cut where the row ends.
        {"Can't save icon (file might be corrupted)", std::string(40, 'c'),
         " Can't save icon (file might be corrupted) ! " + std::string(32, 'c')},
        {"Can't create new file", "", " Can't create new file ! "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        Fixture f({'x'});
        pxmoor::reportError(f.console, c.message, c.cause);
        const Snapshot& s = f.keyboard.seen.at(0);
        ASSERT_LE(c.shown.size(), 77u);
        expectPromptText(s, c.shown);
        expectColours(s, 2, int(c.shown.size()), 15, 4);
        // Nothing beyond it, and never past column 78, which clearing the row reaches.
        if (c.shown.size() < 77) {
            EXPECT_EQ(s.cells[1 + c.shown.size()], (Cell{' ', 0, 7}));
        }
        // Index 78 is column 79, the first one behind a full 77-column message.
        EXPECT_EQ(s.cells[78], (Cell{' ', 0, 7}));
        expectClearedRow(f.screen, 15);
    }
}

TEST(PromptLine, AskNameMarksACharacterTheCodePageLacksAndTakesAlpha) {
    const keyCode Lacks = dos::KeyUnmappable;
    const struct {
        std::vector<keyCode> keys;
        bool accepted;
        // Some literals are split because a hex escape swallows all hex digits after it: "\xE1"
        // directly followed by e would be read as one number.
        std::string text;
        // Describes the text as it stands at the end, not whether such a key was ever typed: a
        // Backspace over the marked character makes it false again. It is reported after Esc too.
        bool lacking;
    } cases[] = {
        {{'G', 'r', 0x81, 0xE1, 'e', dos::KeyReturn},
         true,
         "Gr\x81\xE1"
         "e",
         false},
        {{'a', Lacks, 'b', dos::KeyReturn},
         true,
         "a\x7F"
         "b",
         true},
        {{'a', Lacks, dos::KeyBackspace, 'b', dos::KeyReturn}, true, "ab", false},
        {{Lacks, dos::KeyEsc}, false, "\x7F", true},
        {{dos::KeyCharE0, 'x', dos::KeyReturn}, true, "\xE0x", false},
        {{0x148, 0x1FE, 'x', dos::KeyReturn}, true, "x", false},  // other extended keys
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Fixture f(c.keys);
        char buffer[61];
        // Starts as the opposite of the expected value, so the check fails if askName does not set
        // it.
        bool lacking = !c.lacking;
        EXPECT_EQ(pxmoor::askName(f.console, "Filename", buffer, lacking), c.accepted);
        EXPECT_EQ(std::string(buffer), c.text);
        EXPECT_EQ(lacking, c.lacking);
        expectClearedRow(f.screen, 1);
    }

    // The lacking character shows as a white-on-red cell in its place; Backspace blanks it
    // in the question's colours.
    Fixture f({'a', Lacks, 'b', dos::KeyBackspace, dos::KeyBackspace, dos::KeyReturn});
    char buffer[61];
    bool lacking = false;
    EXPECT_TRUE(pxmoor::askName(f.console, "Filename", buffer, lacking));
    const auto& seen = f.keyboard.seen;
    ASSERT_EQ(seen.size(), 6u);
    expectPromptText(seen[3], "Filename: a b");
    // "Filename: " ends in column 11, so a, the marked character and b stand in columns 12, 13 and
    // 14; index 12 is the middle one. The first Backspace takes b and the second the mark, which
    // leaves the cursor on 13 in seen[5].
    EXPECT_EQ(seen[3].cells[12], (Cell{' ', 15, 4}));
    expectColours(seen[3], 12, 1, 1, 7);
    expectColours(seen[3], 14, 1, 1, 7);
    EXPECT_EQ(seen[5].cells[12], (Cell{' ', 1, 7}));
    EXPECT_EQ(seen[5].cursorColumn, 13);
    EXPECT_STREQ(buffer, "a");
    EXPECT_FALSE(lacking);
}

TEST(PromptLine, OnlyANamePromptAsksTheKeyboardForLackingCharacters) {
    // Logs each switch of the reporting mode. WatchingKeyboard does not pass that call on, so this
    // test builds its own console.
    struct Recording : dos::ScriptedKeyboard {
        using ScriptedKeyboard::ScriptedKeyboard;
        void reportUnmappable(bool on) override { changes.push_back(on); }
        std::vector<bool> changes;
    };
    dos::MemoryScreen screen{80, 50};
    std::string message;
    ASSERT_TRUE(screen.enterPainterMode(message));
    // One script serves three prompts in turn: a name ended by Return, a name ended by Esc, and a
    // plain line. The mode must be switched off again after either ending.
    Recording keys({'a', dos::KeyReturn, 'b', dos::KeyEsc, dos::KeyUnmappable, dos::KeyReturn});
    PainterIo console{screen, keys};
    char buffer[61];
    bool lacking = false;
    EXPECT_TRUE(pxmoor::askName(console, "Filename", buffer, lacking));
    EXPECT_FALSE(pxmoor::askName(console, "Filename", buffer, lacking));
    EXPECT_EQ(keys.changes, (std::vector<bool>{true, false, true, false}));
    // askLine leaves the keyboard as it is and ignores the code like any extended key.
    EXPECT_TRUE(pxmoor::askLine(console, "4-letter icon-name", buffer));
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(keys.changes.size(), 4u);
}

TEST(PromptLine, ClearPromptLineBlanksColumn2ToTheLastKeepingTheTextColour) {
    Fixture f({});
    f.screen.setTextColour(3);
    f.screen.setBackground(2);
    f.screen.moveTo(1, 42);
    f.screen.write(std::string(80, 'Z'));
    f.screen.setTextColour(12);
    pxmoor::clearPromptLine(f.console);
    for (int c = 2; c <= 80; ++c) EXPECT_EQ(f.screen.cell(c, 42), (Cell{' ', 12, 7})) << c;
    // Column 1 keeps its letter and both old colours, while the background set for the blanks, 7
    // instead of 2, stays in force afterwards.
    EXPECT_EQ(f.screen.cell(1, 42), (Cell{'Z', 3, 2}));
    EXPECT_EQ(f.screen.textColour(), 12);
    EXPECT_EQ(f.screen.background(), 7);

    // On a wider screen the row is blanked to its last column too.
    dos::MemoryScreen wide(100, 50);
    dos::ScriptedKeyboard keys;
    PainterIo console{wide, keys};
    wide.moveTo(1, 42);
    wide.write(std::string(100, 'Z'));
    pxmoor::clearPromptLine(console);
    // 99 blanks rather than 79: the width comes from the screen and is not fixed at 80.
    EXPECT_EQ(wide.rowText(42), "Z" + std::string(99, ' '));
}

// 60 characters after "4-letter icon-name: " run from column 22 to past the last column, the
// last one onto row 43; once the line ends neither row keeps any of them.
TEST(PromptLine, ALineLongerThanTheRowLeavesNothingBehind) {
    for (keyCode end : {dos::KeyEsc, dos::KeyReturn}) {
        std::vector<keyCode> keys(60, 'W');
        keys.push_back(end);
        Fixture f(keys);
        char buffer[61];
        EXPECT_EQ(pxmoor::askLine(f.console, "4-letter icon-name", buffer), end == dos::KeyReturn);
        EXPECT_EQ(std::string(buffer), std::string(60, 'W'));
        // Taken before the 60th key is handled: 59 letters fill columns 22 to 80, and the next one
        // is what spills onto row 43.
        EXPECT_EQ(f.keyboard.seen.at(59).text.substr(21), std::string(59, 'W'));
        EXPECT_EQ(f.screen.rowText(42), std::string(80, ' '));
        EXPECT_EQ(f.screen.rowText(43), std::string(80, ' '));
        EXPECT_EQ(f.screen.cell(1, 43).bg, 7);
        expectClearedRow(f.screen, 1);
    }
}

TEST(PromptLine, AskLineEditsAndReturnsTheText) {
    Fixture f({'a', 'b', 0x148, 0x01, 0x100, 0x09, 'c', 0xE1, dos::KeyReturn});
    // The old content must neither be offered as a default nor survive behind the new text.
    char buffer[80] = "old text";
    EXPECT_TRUE(pxmoor::askLine(f.console, "Filename", buffer));
    EXPECT_STREQ(buffer, "abc\xE1");
    const auto& seen = f.keyboard.seen;
    ASSERT_EQ(seen.size(), 9u);
    expectPromptText(seen[0], "Filename:   ");  // starts empty whatever the buffer held
    expectColours(seen[0], 2, 10, 1, 7);
    EXPECT_EQ(seen[0].cursorColumn, 12);
    EXPECT_EQ(seen[0].cursorRow, 42);
    EXPECT_EQ(seen[2].cursorColumn, 14);  // after "ab"
    // seen[6] comes after the four codes 0x148, 0x01, 0x100 and 0x09, and the cursor still stands
    // where "ab" left it.
    EXPECT_EQ(seen[6].cursorColumn, 14);  // the ignored keys moved nothing
    expectPromptText(seen[8], "Filename: abc\xE1 ");
    expectColours(seen[8], 12, 4, 1, 7);
    EXPECT_EQ(seen[8].cursorColumn, 16);
    expectClearedRow(f.screen, 1);
}

TEST(PromptLine, AskLineBackspaceRemovesTheLastCharacterAndNothingOnAnEmptyLine) {
    Fixture f({dos::KeyBackspace, 'a', 'b', dos::KeyBackspace, dos::KeyBackspace, dos::KeyBackspace,
               'z', dos::KeyReturn});
    char buffer[61];
    EXPECT_TRUE(pxmoor::askLine(f.console, "Filename", buffer));
    EXPECT_STREQ(buffer, "z");
    const auto& seen = f.keyboard.seen;
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[1].cursorColumn, 12);  // Backspace on the empty line did nothing
    expectPromptText(seen[1], "Filename:   ");
    expectPromptText(seen[3], "Filename: ab");
    expectPromptText(seen[4], "Filename: a ");  // the space is drawn where b was
    EXPECT_EQ(seen[4].cursorColumn, 13);
    EXPECT_EQ(seen[6].cursorColumn, 12);  // the third Backspace found the line empty
    expectPromptText(seen[6], "Filename:   ");
    expectColours(seen[4], 12, 2, 1, 7);
}

// Keys 61 to 65 must be dropped, not stored unseen; otherwise the Backspace would remove one of
// them instead of the 60th character, H. After it one place is free, which '!' takes, so '?' is
// dropped again. The buffer has room for 79 characters, so the limit of 60 is the prompt's own.
TEST(PromptLine, AskLineTakesAtMost60Characters) {
    std::vector<keyCode> keys;
    for (int i = 0; i < 65; ++i) keys.push_back(keyCode('A' + i % 26));
    keys.push_back(dos::KeyBackspace);
    keys.push_back('!');
    keys.push_back('?');  // ignored again: the line is full
    keys.push_back(dos::KeyReturn);
    Fixture f(keys);
    char buffer[80];
    EXPECT_TRUE(pxmoor::askLine(f.console, "Filename", buffer));
    std::string expected;
    for (int i = 0; i < 59; ++i) expected += char('A' + i % 26);
    expected += '!';
    EXPECT_EQ(std::string(buffer), expected);
    const auto& seen = f.keyboard.seen;
    // After 60 characters the cursor stays behind the 60th and the 61st is not shown.
    EXPECT_EQ(seen[60].cursorColumn, 72);
    EXPECT_EQ(seen[64].cursorColumn, 72);
    // 61 characters from index 11 are columns 12 to 72: the full line and the blank cell under the
    // cursor.
    EXPECT_EQ(seen[65].text.substr(11, 61), expected.substr(0, 59) + "H ");
    EXPECT_EQ(seen.back().text.substr(11, 61), expected + " ");
}

TEST(PromptLine, AskLineEscKeepsThePartialText) {
    Fixture f({'A', 'P', 'P', dos::KeyEsc, 'x'});
    char buffer[80];
    // Filled with a visible character, so the comparison holds only if askLine writes the
    // terminating null itself.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_FALSE(pxmoor::askLine(f.console, "4-letter icon-name", buffer));
    EXPECT_STREQ(buffer, "APP");
    expectPromptText(f.keyboard.seen.at(3), "4-letter icon-name: APP ");
    expectClearedRow(f.screen, 1);
    EXPECT_EQ(f.keyboard.script().remaining(), 1u);  // the key after Esc is left alone

    Fixture empty({dos::KeyEsc});
    EXPECT_FALSE(pxmoor::askLine(empty.console, "Filename", buffer));
    // Esc as the first key still empties the buffer, which held "APP" from the prompt before.
    EXPECT_STREQ(buffer, "");
}

TEST(PromptLine, AskLineNeverWritesPastASmallBuffer) {
    Fixture f({'1', '2', '3', '4', '5', '6', dos::KeyReturn});
    char storage[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    // The span covers four of the eight bytes: three characters and the null. The keys 4, 5 and 6
    // are dropped, and the byte behind the span keeps its '#'.
    EXPECT_TRUE(pxmoor::askLine(f.console, "Filename", std::span<char>(storage, 4)));
    EXPECT_STREQ(storage, "123");
    EXPECT_EQ(storage[4], '#');

    Fixture g({'1', dos::KeyReturn});
    // An empty span has no room even for the null; the prompt still runs until Return and reports
    // success.
    EXPECT_TRUE(pxmoor::askLine(g.console, "Filename", std::span<char>()));
}

// A screen that says on standard error when it leaves painter mode, so a death test can
// see that the terminal was restored before the message.
class LoudScreen : public dos::MemoryScreen {
  public:
    void leavePainterMode() override {
        // The mode is asked before the base call, since the marker should appear only when there
        // is a mode to leave.
        if (inPainterMode()) std::fputs("[screen restored]", stderr);
        dos::MemoryScreen::leavePainterMode();
    }
};

TEST(PromptLineDeathTest, FatalExitRestoresTheScreenThenEndsWith99) {
    // The "threadsafe" style runs the test program afresh for the child instead of going on from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        LoudScreen screen;
        std::string message;
        if (!screen.enterPainterMode(message)) return;
        screen.setCursorShape(dos::CursorShape::Block);
        dos::ScriptedKeyboard keyboard;
        PainterIo console{screen, keyboard};
        // std::exit does not destroy local objects, so the marker cannot come from the destruction
        // of `screen`; fatalExit itself must have left painter mode.
        std::exit(pxmoor::fatalExit(console, "Icon not found"));  // as main returns it
    };
    // The pattern is anchored at both ends: the marker has to come once, before the message, with
    // nothing else on standard error. If painter mode could not be entered, run() returns and the
    // check fails.
    EXPECT_EXIT(run(), testing::ExitedWithCode(99), "^\\[screen restored\\]Icon not found\n$");
}

}  // namespace
