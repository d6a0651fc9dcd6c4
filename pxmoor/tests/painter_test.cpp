// The painter's screen texts, key table and command loop, on the in-memory screen with a
// scripted keyboard.
#include "pxmoor/painter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos/fault.h"
#include "dos/keyboard.h"
#include "dos/screen.h"
#include "pxmoor/help_panel.h"
#include "pxmoor/icon_file.h"
#include "pxmoor/key_table.h"
#include "pxmoor/painting_grid.h"
#include "testkit/geode_builder.h"
#include "testkit/temp_dir.h"

namespace {

using dos::Cell;
using dos::keyCode;
using dos::MemoryScreen;
using dos::ScriptedKeyboard;
using namespace pxmoor;

// The characters of `row` from `column` on, `length` of them.
std::string textAt(const MemoryScreen& s, int column, int row, std::size_t length) {
    // Columns and rows count from 1 as on the screen, the string from 0, so column 2 starts at
    // index 1. A length that runs past the end of the row is cut short by substr, but a start
    // beyond the end of the row would throw.
    return s.rowText(row).substr(std::size_t(column - 1), length);
}

// Keys that type `text`, followed by Return.
std::vector<keyCode> typed(const std::string& text) {
    std::vector<keyCode> keys;
    // The detour through uint8_t keeps a byte above 0x7F from being sign-extended into a negative
    // key code. Plain characters thus stay below 0x100, apart from the extended keys, whose codes
    // have 0x100 added.
    for (char c : text) keys.push_back(keyCode(std::uint8_t(c)));
    keys.push_back(dos::KeyReturn);
    return keys;
}

TEST(HelpPanel, DrawsTitleKeyListAndLegendAtTheirPlacesAndColours) {
    MemoryScreen s(80, 50);
    drawHelpPanel(s);
    // The title is 31 characters long, the last being the byte 0xE1, so it covers columns 2 to 32.
    // The two cell checks below take its first and its last character, each with foreground 15 on
    // background 7.
    EXPECT_EQ(textAt(s, 2, 2, 31), "Pixmoor for PC-GEOS-Icons v0.4\xE1");
    EXPECT_EQ(s.cell(2, 2), (Cell{'P', 15, 7}));
    EXPECT_EQ(s.cell(32, 2), (Cell{0xE1, 15, 7}));
    // The author notice ends at column 79, right-aligned in its 30 columns.
    EXPECT_EQ(textAt(s, 50, 2, 30).back(), authorNotice.back());
    // The notice's field starts at column 50 and is 30 wide, so its last character is at 50 + 30 -
    // 1 = 79.
    EXPECT_EQ(s.cell(79, 2).fg, 4);
    EXPECT_EQ(s.cell(2, 3), (Cell{std::uint8_t(distributionNotice[0]), 10, 7}));
    EXPECT_EQ(textAt(s, 52, 5, 5), "Keys:");
    EXPECT_EQ(s.cell(52, 5).fg, 10);

    // Each label is padded on the left to 20 characters, so the colons stand below each other and
    // the key names start in the same column. The leading blanks in these texts are part of what
    // is checked.
    const struct {
        int row;
        const char* text;
    } keyRows[] = {
        {6, "           load icon: L"},       {7, "           save icon: S"},
        {8, "          erase icon: X"},       {9, "        new icontype: I"},
        {10, "                exit: Esc"},    {12, "        invert point: Space"},
        {13, "         pen up/down: Return"}, {14, "           fill area: Alt-F"},
        {15, "            mirror X: Alt-X"},  {16, "            mirror Y: Alt-Y"},
        {17, "           move icon: Alt-M"},  {18, "  resize to standard: Alt-R"},
    };
    for (const auto& k : keyRows) {
        std::string want = k.text;
        EXPECT_EQ(textAt(s, 52, k.row, want.size()), want) << "row " << k.row;
        // The last character of the key name has a colour of its own. For "load icon: L" the text
        // is 23 characters long, so the L is at column 52 + 23 - 1 = 74.
        EXPECT_EQ(s.cell(52 + int(want.size()) - 1, k.row),
                  (Cell{std::uint8_t(want.back()), 14, 7}));
    }
    // Blank text alone would also be true of a row that was painted with spaces in the panel's
    // colours. The comparison with a default Cell shows that the drawing left the row alone.
    EXPECT_EQ(s.rowText(11), std::string(80, ' '));
    EXPECT_EQ(s.cell(60, 11), Cell{});  // row 11 is not drawn at all

    // Legend: "%20s: %c " and the sample, row = colour + 21.
    EXPECT_EQ(textAt(s, 52, 20, 24), "         transparent: . ");
    // The text before the sample is 24 characters long from column 52, which puts the sample at
    // column 76. Transparent is colour -1, so the row rule gives -1 + 21 = 20, and its sample is
    // character 249 where the colours use 219.
    EXPECT_EQ(s.cell(76, 20), (Cell{249, 0, 7}));
    EXPECT_EQ(textAt(s, 52, 34, 24), "        lightmagenta: D ");
    EXPECT_EQ(s.cell(76, 34), (Cell{219, 13, 7}));
    EXPECT_EQ(textAt(s, 52, 36, 24), "               white: F ");
    EXPECT_EQ(s.cell(76, 36), (Cell{219, 15, 7}));
    // Walks all sixteen colours, so that a sample swapped with its neighbour is found even where
    // the label texts above are not checked.
    for (int c = 0; c <= 15; ++c) {
        EXPECT_EQ(s.cell(76, c + 21), (Cell{219, std::uint8_t(c), 7})) << c;
        EXPECT_EQ(s.cell(52, c + 21).fg, 14);
    }
}

// Each row is drawn twice, first with a long text and then with a short one. The second drawing
// has to pad with blanks, or the tail of the first would stay on the screen.
TEST(StatusRows, ShowFileTokenAndColourAndCoverLongerEarlierText) {
    MemoryScreen s(80, 50);
    drawFileRow(s, "A-VERY-LONG-FOLDER-NAME/SUB/APPLICATION.GEO");
    drawFileRow(s, "APP.GEO");
    // The visible text is 21 characters, one blank, 13 for the label and 7 for the name, so 59
    // blanks fill the row to 80.
    EXPECT_EQ(s.rowText(37), " Actual file: APP.GEO" + std::string(59, ' '));
    EXPECT_EQ(s.cell(2, 37), (Cell{'A', 11, 7}));
    // The padding has to carry the row's own colours up to the last column, which the row text
    // alone can't show.
    EXPECT_EQ(s.cell(80, 37), (Cell{' ', 11, 7}));

    drawTokenRow(s, geosfmt::GeosToken{{'P', 'X', 'M', 'R'}, 12345});
    // The token's characters end at the first NUL, so the Z behind it is not shown and the text is
    // "AB.7".
    drawTokenRow(s, geosfmt::GeosToken{{'A', 'B', '\0', 'Z'}, 7});
    EXPECT_EQ(s.rowText(38), " Icon-name: AB.7" + std::string(64, ' '));
    EXPECT_EQ(s.cell(2, 38), (Cell{'I', 11, 7}));
    EXPECT_EQ(s.cell(80, 38), (Cell{' ', 11, 7}));

    drawColourRow(s, 13, true);
    drawColourRow(s, 4, false);
    // The earlier text "Color: lightmagenta, Pen down" reached column 30 and the new one ends at
    // column 19. The 21 blanks up to column 40 prove that the rest was covered.
    EXPECT_EQ(textAt(s, 1, 40, 40), " Color: red, Pen up" + std::string(21, ' '));
    EXPECT_EQ(s.cell(2, 40), (Cell{'C', 15, 7}));
    drawColourRow(s, -1, true);
    EXPECT_EQ(textAt(s, 2, 40, 28), "Color: transparent, Pen down");
}

TEST(StatusRows, ALongNameShowsItsEndWithinTheRow) {
    MemoryScreen s(80, 50);
    // The name is 14 + 80 + 10 = 104 characters long. After the label and the three dots only
    // columns 18 to 80 remain, which is room for 63 of them.
    std::string name = "/home/someone/" + std::string(80, 'd') + "/ICONS.GEO";
    drawFileRow(s, name);
    std::string row = s.rowText(37);
    EXPECT_EQ(row.substr(1, 16), "Actual file: ...");
    // Index 70 is column 71, so the ten characters of the file's own name end exactly at column
    // 80. The end of a path is kept because it tells files apart better than its beginning.
    EXPECT_EQ(row.substr(70), "/ICONS.GEO");
    EXPECT_EQ(s.rowText(38), std::string(80, ' '));  // nothing wrapped onto the next row
    // A text that ran over the end of row 37 would go on at column 1 of row 38, so this cell must
    // still be in its initial state.
    EXPECT_EQ(s.cell(1, 38), Cell{});
}

// Letters work in both cases and Move has two keys, 0x12F and 0x132. The characters C, a and the
// point must give no command because colourForKey takes them as colours, and a key claimed by both
// tables would be ambiguous.
TEST(KeyTable, MapsEveryCommandKey) {
    const struct {
        keyCode key;
        Command command;
    } table[] = {
        {0x0D, Command::TogglePen},   {0x1B, Command::Terminate},     {0x20, Command::Invert},
        {'+', Command::NextColour},   {'-', Command::PreviousColour}, {'I', Command::ChooseType},
        {'i', Command::ChooseType},   {'L', Command::LoadIcon},       {'l', Command::LoadIcon},
        {'S', Command::Save},         {'s', Command::Save},           {'X', Command::Erase},
        {'x', Command::Erase},        {0x113, Command::Adjust},       {0x115, Command::MirrorY},
        {0x121, Command::Fill},       {0x12D, Command::MirrorX},      {0x12F, Command::Move},
        {0x132, Command::Move},       {0x147, Command::CursorMove},   {0x148, Command::CursorMove},
        {0x149, Command::CursorMove}, {0x14B, Command::CursorMove},   {0x14D, Command::CursorMove},
        {0x14F, Command::CursorMove}, {0x150, Command::CursorMove},   {0x151, Command::CursorMove},
        {'C', Command::None},         {'a', Command::None},           {'.', Command::None},
        {0x13B, Command::None},       {0x08, Command::None},
    };
    for (const auto& t : table) EXPECT_EQ(commandForKey(t.key), t.command) << std::hex << t.key;
}

// A move goes one step and stays within 1 to width and 1 to height. A diagonal needs both
// directions free: Home from (4, 1) could still go left, but not up, so the cursor stays where it
// is instead of sliding along the edge.
TEST(KeyTable, CursorMovesNeverWrapAndDiagonalsAreAllOrNothing) {
    const int W = 48, H = 30;
    const struct {
        CursorPos from;
        keyCode key;
        CursorPos to;
    } table[] = {
        {{5, 5}, dos::KeyHome, {4, 4}},
        {{5, 5}, dos::KeyUp, {5, 4}},
        {{5, 5}, dos::KeyPgUp, {6, 4}},
        {{5, 5}, dos::KeyLeft, {4, 5}},
        {{5, 5}, dos::KeyRight, {6, 5}},
        {{5, 5}, dos::KeyEnd, {4, 6}},
        {{5, 5}, dos::KeyDown, {5, 6}},
        {{5, 5}, dos::KeyPgDn, {6, 6}},
        {{1, 1}, dos::KeyLeft, {1, 1}},
        {{1, 1}, dos::KeyUp, {1, 1}},
        {{48, 30}, dos::KeyRight, {48, 30}},
        {{48, 30}, dos::KeyDown, {48, 30}},
        {{1, 7}, dos::KeyHome, {1, 7}},
        {{4, 1}, dos::KeyHome, {4, 1}},
        {{48, 7}, dos::KeyPgUp, {48, 7}},
        {{7, 1}, dos::KeyPgUp, {7, 1}},
        {{1, 7}, dos::KeyEnd, {1, 7}},
        {{7, 30}, dos::KeyEnd, {7, 30}},
        {{48, 7}, dos::KeyPgDn, {48, 7}},
        {{7, 30}, dos::KeyPgDn, {7, 30}},
        {{5, 5}, 'A', {5, 5}},
        // A cursor left outside a smaller icon moves back toward it but no further away.
        {{40, 20}, dos::KeyRight, {40, 20}},
        {{40, 20}, dos::KeyLeft, {39, 20}},
        {{40, 20}, dos::KeyUp, {40, 19}},
        {{40, 20}, dos::KeyDown, {40, 20}},
        {{40, 20}, dos::KeyHome, {39, 19}},
        {{40, 20}, dos::KeyPgDn, {40, 20}},
    };
    for (const auto& t : table) {
        // Start column 40 occurs only in the rows for the smaller icon, so it serves as their
        // mark. With width 16 the step right from 40 must be refused, which needs a test for "less
        // than the width"; a test for "not equal to the width" would let it go on to 41.
        int w = t.from.x == 40 ? 16 : W;  // the last rows: a 16 x 16 icon
        int h = t.from.x == 40 ? 16 : H;
        EXPECT_EQ(moveCursor(t.from, t.key, w, h), t.to)
            << t.from.x << "," << t.from.y << " key " << std::hex << t.key;
    }
}

// The colours form a ring of 17 values, transparent as -1 and then 0 to 15. Stepping on from 15
// therefore passes through -1 before it reaches 0, and stepping back from 0 does the same the
// other way.
TEST(KeyTable, ColoursStepRoundAndKeysSelectThem) {
    EXPECT_EQ(nextColour(15), -1);
    EXPECT_EQ(nextColour(-1), 0);
    EXPECT_EQ(previousColour(-1), 15);
    EXPECT_EQ(previousColour(0), -1);
    // The result is optional because -1 already means transparent. A key that selects nothing
    // needs a separate answer, or it would be taken for the point key.
    const struct {
        keyCode key;
        std::optional<int> colour;
    } table[] = {
        {'.', -1},
        {'0', 0},
        {'9', 9},
        {'A', 10},
        {'a', 10},
        {'B', 11},
        {'b', 11},
        {'C', 12},
        {'c', 12},
        {'D', 13},
        {'d', 13},
        {'E', 14},
        {'e', 14},
        {'F', 15},
        {'f', 15},
        {'G', std::nullopt},
        {'/', std::nullopt},
        {0, std::nullopt},
        {0xE1, std::nullopt},
        // Extended keys whose low byte is a colour character: F7-F10 (0x41-0x44 = A-D),
        // Alt-C (0x2E = '.'), Alt-3 and the like never select a colour.
        {0x141, std::nullopt},
        {0x144, std::nullopt},
        {0x12E, std::nullopt},
        {0x130, std::nullopt},
        {0x100, std::nullopt},
    };
    for (const auto& t : table) EXPECT_EQ(colourForKey(t.key), t.colour) << std::hex << t.key;
}

TEST(AskNewToken, SplitsCharactersAndNumber) {
    // The first point divides the entry, and of the text before it at most four characters count,
    // with NULs filling up a shorter one. The number skips leading blanks, takes a sign and stops
    // at the first other character, so " +42x7" gives 42. It is kept in 16 bits: -1 becomes 65535
    // and 65536 becomes 0.
    const struct {
        std::string typed;
        std::array<char, 4> chars;
        std::uint16_t number;
    } table[] = {
        {"ABCD.12", {'A', 'B', 'C', 'D'}, 12},
        {"ABCD", {'A', 'B', 'C', 'D'}, 4711},  // no point: the number stays
        {"ABCDEF.3", {'A', 'B', 'C', 'D'}, 3},
        {"AB.5", {'A', 'B', '\0', '\0'}, 5},
        {"WXYZ. +42x7", {'W', 'X', 'Y', 'Z'}, 42},
        {"WXYZ.-1", {'W', 'X', 'Y', 'Z'}, 65535},
        {"WXYZ.65536", {'W', 'X', 'Y', 'Z'}, 0},
        {"WXYZ.4294967297", {'W', 'X', 'Y', 'Z'}, 1},  // wraps in 32 bits
        {"WXYZ.", {'W', 'X', 'Y', 'Z'}, 0},
        {"WXYZ.1.2", {'W', 'X', 'Y', 'Z'}, 1},
        {".9", {'\0', '\0', '\0', '\0'}, 9},
    };
    for (const auto& t : table) {
        MemoryScreen s(80, 50);
        ScriptedKeyboard k(typed(t.typed));
        PainterIo c{s, k};
        // The old number 4711 is typed in no row, so it shows up in the result only if the
        // function left it alone, as it must for an entry without a point.
        geosfmt::GeosToken token = geosfmt::GeosToken::make("OLDT", 4711);
        EXPECT_TRUE(askNewToken(c, token)) << t.typed;
        EXPECT_EQ(token.chars, t.chars) << t.typed;
        EXPECT_EQ(token.number, t.number) << t.typed;
        // The entry must end with the Return; a further read would take a key meant for the
        // command that follows.
        EXPECT_EQ(k.readsPastEnd(), 0u);
    }
}

TEST(AskNewToken, EscLeavesTheTokenAndShowsThePromptOnRow42) {
    MemoryScreen s(80, 50);
    // Two characters are typed before the Esc, so the test also shows that a partly typed entry
    // doesn't reach the token.
    ScriptedKeyboard k({'Q', 'R'});  // then Esc
    geosfmt::GeosToken token = geosfmt::GeosToken::make("OLDT", 3);
    // Before the first key the prompt is on the row.
    struct Peek : dos::Keyboard {
        MemoryScreen& s;
        ScriptedKeyboard& inner;
        std::string seen;
        Peek(MemoryScreen& s, ScriptedKeyboard& k) : s(s), inner(k) {}
        keyCode readKey() override {
            // Takes the row at the first read only. Later reads would find the typed characters on
            // it as well, and a captured row is 80 characters long, so `seen` is not empty again.
            if (seen.empty()) seen = s.rowText(promptRow);
            return inner.readKey();
        }
    } peek(s, k);
    PainterIo pc{s, peek};
    EXPECT_FALSE(askNewToken(pc, token));
    EXPECT_EQ(token, geosfmt::GeosToken::make("OLDT", 3));
    EXPECT_EQ(peek.seen.substr(1, 20), "4-letter icon-name: ");
    // Both the prompt and the typed characters have to be gone, so that the whole row of 1 + 77 +
    // 2 = 80 columns is blank.
    EXPECT_EQ(s.rowText(promptRow), " " + std::string(77, ' ') + "  ");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The command loop on the in-memory screen, with files from the testkit geode builder.

namespace {

using testkit::Bytes;

// An icon of the kind and size with a few pixels set, in its stored form.
Bytes iconData(std::uint8_t kind, int w, int h, int colour) {
    pxmoor::Icon icon = pxmoor::Icon::create(kind, std::uint16_t(w), std::uint16_t(h));
    // Sets the diagonal from (1, 1) as far as the shorter side reaches, 30 pixels for 48 x 30, and
    // leaves the others transparent. The tests use this: (2, 2) has the colour and (2, 1) has not,
    // and a mirrored or moved diagonal can be told from the original.
    for (int i = 1; i <= std::min(w, h); ++i) icon.setPixel(i, i, colour);
    return icon.serialise();
}

// The default token is what the status row shows as "PNTR.7". Tests with a second file give that
// one another token, so the row tells which of the two is current.
Bytes geodeWith(const std::vector<testkit::IconSpec>& icons, const std::string& token = "PNTR",
                std::uint16_t number = 7) {
    return testkit::buildGeode(testkit::applicationSpec(icons, token, number)).bytes;
}

// Plays keys; before a key it may run a check on the screen. Once the script is used up it
// answers Esc and y in turn, so a loop that reads too much still ends, and counts them.
class StepKeyboard : public dos::Keyboard {
  public:
    // The check runs when the painter asks for this key, so it sees the screen after all earlier
    // keys have taken effect and before this one does.
    struct Step {
        keyCode key;
        std::function<void()> before;
    };
    void key(keyCode k, std::function<void()> before = {}) {
        steps_.push_back({k, std::move(before)});
    }
    void text(const std::string& t) {
        for (char c : t) key(keyCode(std::uint8_t(c)));
    }
    keyCode readKey() override {
        if (next_ < steps_.size()) {
            // The index moves on before the check is run. A check must not add steps, because `s`
            // refers into the vector and is still read afterwards.
            Step& s = steps_[next_++];
            if (s.before) s.before();
            return s.key;
        }
        // Starts with Esc while the count is even, then gives y. The pair ends a loop that waits
        // for a command: Esc brings the question and y confirms it.
        return (readsPastEnd_++ % 2) ? keyCode('y') : dos::KeyEsc;
    }
    // The answers past the end also stop a loop that went wrong, with a normal exit code. A test
    // that wants to know whether its own keys were enough must therefore compare this count with
    // zero.
    std::size_t readsPastEnd() const { return readsPastEnd_; }

  private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::size_t readsPastEnd_ = 0;
};

// One painter session with its own screen, keyboard and folder. Files and keys have to be set up
// before run(), which returns only when the loop has ended; the screen can still be examined after
// that.
struct PainterRun {
    MemoryScreen screen{80, 50};
    StepKeyboard keys;
    testkit::TempDir dir;

    pxmoor::GridExtentCleared extent;
    // Passes the full path, so the file row shows the folder too. The result is the painter's exit
    // code: 0 after a confirmed end, 99 when the start-up file can't be used.
    int run(const std::string& name) {
        std::string message;
        EXPECT_TRUE(startPainterScreen(screen, message));
        PainterIo console{screen, keys};
        return runPainter(console, dir.file(name));
    }
    // Ends the script with a confirmed Esc.
    void quit() {
        keys.key(dos::KeyEsc);
        keys.key('y');
    }
};

TEST(CommandLoop, StartsWithTheFileIconAndStatusRowsAndEndsOnAConfirmedEsc) {
    PainterRun r;
    r.dir.write("app.geo", geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}}));
    r.keys.key(dos::KeyEsc, [&] {
        EXPECT_EQ(r.screen.cursorShape(), dos::CursorShape::Block);
        EXPECT_EQ(textAt(r.screen, 2, 38, 15), "Icon-name: PNTR");
        EXPECT_EQ(textAt(r.screen, 2, 40, 26), "Color: transparent, Pen up");
        // Pixel (x, y) is drawn at screen column x + 1 and row y + 4, so (2, 2) is at (3, 6). The
        // checks on the grid in the tests below use the same shift.
        EXPECT_EQ(r.screen.cell(3, 6), (Cell{219, 5, 7}));    // pixel (2, 2)
        EXPECT_EQ(r.screen.cell(3, 5), (Cell{250, 0, 7}));    // pixel (2, 1)
        // The pixel under the cursor is a blank that keeps the pixel's colour as foreground, where
        // elsewhere a coloured pixel is character 219.
        EXPECT_EQ(r.screen.cell(2, 5), (Cell{' ', 5, 7}));    // the cursor on (1, 1)
        EXPECT_EQ(r.screen.cell(80, 50), (Cell{' ', 0, 7}));  // the whole screen light gray
        EXPECT_EQ(r.screen.cursorColumn(), 2);
        EXPECT_EQ(r.screen.cursorRow(), 5);
    });
    // N, Return and Esc continue; the next J ends.
    for (keyCode k : {keyCode('n'), dos::KeyReturn, dos::KeyEsc}) {
        r.keys.key(k, [&] { EXPECT_EQ(textAt(r.screen, 2, 42, 25), "Terminate program (Y/N)? "); });
        // Each Esc queued here opens the next question. The first round is opened by the Esc that
        // carries the start checks, and the Esc of the last round is the one that J answers.
        r.keys.key(dos::KeyEsc);
    }
    r.keys.key('J');
    EXPECT_EQ(r.run("app.geo"), 0);
    EXPECT_EQ(r.keys.readsPastEnd(), 0u);
    // The label takes 13 characters from column 2 on. The comparison with the whole path holds as
    // long as it fits into the 66 columns from 15 to 80; a longer one would be shown with its
    // beginning cut off.
    std::string shown = textAt(r.screen, 2, 37, 13 + r.dir.file("app.geo").size());
    EXPECT_EQ(shown, "Actual file: " + r.dir.file("app.geo"));
}

TEST(CommandLoop, ConfirmsTheEndWithEachYesKey) {
    for (keyCode yes : {keyCode('J'), keyCode('j'), keyCode('Y'), keyCode('y')}) {
        PainterRun r;
        r.dir.write("app.geo", geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}}));
        r.keys.key(dos::KeyEsc);
        r.keys.key(yes);
        EXPECT_EQ(r.run("app.geo"), 0);
        // The exit code alone proves little here, since a refused key would be followed by the
        // keyboard's own Esc and y and still give 0. Only the count shows that the key itself was
        // accepted.
        EXPECT_EQ(r.keys.readsPastEnd(), 0u) << char(yes);
    }
}

TEST(CommandLoop, PenPaintsTheCellAtOnceAndLeavesATrail) {
    PainterRun r;
    r.dir.write("app.geo", geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}}));
    // The painter starts with transparent, -1, and one step back from there goes round to 15.
    r.keys.key('-');  // white
    r.keys.key(dos::KeyRight);
    r.keys.key(dos::KeyReturn);
    r.keys.key(dos::KeyDown, [&] {
        EXPECT_EQ(textAt(r.screen, 2, 40, 22), "Color: white, Pen down");
        EXPECT_EQ(r.screen.cell(3, 5), (Cell{' ', 15, 7}));  // painted under the cursor
    });
    // The Down before this was made with the pen down, so (2, 2) has been painted on arrival. This
    // Return lifts the pen while the cursor stands there.
    r.keys.key(dos::KeyReturn);
    r.keys.key(dos::KeyDown, [&] {
        // The cursor has left (2, 1), so the cell changes from the blank of the cursor position to
        // the normal character 219 in the same colour.
        EXPECT_EQ(r.screen.cell(3, 5), (Cell{219, 15, 7}));
        EXPECT_EQ(r.screen.cell(3, 6), (Cell{' ', 15, 7}));  // painted before the Return
        // "Pen up" is two characters shorter than "Pen down"; the ten blanks behind it show that
        // nothing of the longer text is left.
        EXPECT_EQ(textAt(r.screen, 2, 40, 30), "Color: white, Pen up" + std::string(10, ' '));
    });
    r.keys.key('+', [&] { EXPECT_EQ(r.screen.cell(3, 7), (Cell{250, 0, 7})); });  // not painted
    r.keys.key('+', [&] { EXPECT_EQ(textAt(r.screen, 2, 40, 26), "Color: transparent, Pen up"); });
    r.quit();
    EXPECT_EQ(r.run("app.geo"), 0);
    // The two plus keys step from 15 over transparent to 0, which is black.
    EXPECT_EQ(textAt(r.screen, 2, 40, 20), "Color: black, Pen up");
}

TEST(CommandLoop, ASmallerIconLeavesTheCursorOutsideUntilItMovesBack) {
    PainterRun r;
    r.dir.write("app.geo", geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)},
                                      {0x10E1, iconData(0x61, 48, 14, 0)}}));
    // The file's second icon is only 14 rows high, so from row 20 the cursor is left outside when
    // the type changes.
    for (int i = 0; i < 19; ++i) r.keys.key(dos::KeyDown);  // to (1, 20)
    r.keys.key('I');
    r.keys.key('c');
    r.keys.key('4');
    r.keys.key(dos::KeyReturn);  // painting outside changes nothing
    r.keys.key(dos::KeyDown, [&] {
        // The cursor at (1, 20) is on screen row 20 + 4 = 24. Its own cell is still drawn, while
        // the cell beside it belongs to the part of the old 30-row grid that the smaller icon no
        // longer covers.
        EXPECT_EQ(r.screen.cell(2, 24), (Cell{250, 0, 7}));  // drawn as a transparent cell
        EXPECT_EQ(r.screen.cell(3, 24), (Cell{' ', 0, 7}));  // blanked by the redraw
        EXPECT_EQ(r.screen.cell(2, 18), (Cell{250, 0, 7}));  // row 14 of the CGA icon
        EXPECT_EQ(r.screen.cell(2, 19), (Cell{' ', 0, 7}));
    });
    r.keys.key(dos::KeyReturn, [&] {
        EXPECT_EQ(r.screen.cursorRow(), 24);  // Down was refused
    });
    // Up is allowed because it leads back toward the icon: row 20 becomes 19, which is screen row
    // 23.
    r.keys.key(dos::KeyUp);
    r.keys.key(dos::KeyEsc, [&] { EXPECT_EQ(r.screen.cursorRow(), 23); });
    r.keys.key('y');
    EXPECT_EQ(r.run("app.geo"), 0);
}

TEST(CommandLoop, AdjustsAnIconOfAnotherSizeAfterAsking) {
    PainterRun r;
    // The icon is 32 x 32, narrower and higher than the 48 x 30 it is adjusted to, so one test
    // covers both padding and cutting.
    r.dir.write("app.geo", geodeWith({{0x10C6, iconData(0x46, 32, 32, 3)}}));
    r.keys.key(dos::KeyAltR, [&] {
        EXPECT_EQ(r.screen.cell(33, 36), (Cell{219, 3, 7}));  // pixel (32, 32)
    });
    r.keys.key('y', [&] {
        EXPECT_EQ(textAt(r.screen, 2, 42, 36), "Adjust icon to standard-size (Y/N)? ");
    });
    r.keys.key(dos::KeyAltR);  // the standard size now: asks nothing, the Esc below is a key
    r.quit();
    EXPECT_EQ(r.run("app.geo"), 0);
    EXPECT_EQ(r.screen.cell(31, 34), (Cell{219, 3, 7}));  // pixel (30, 30) kept
    EXPECT_EQ(r.screen.cell(49, 34), (Cell{250, 0, 7}));  // (48, 30) padded
    EXPECT_EQ(r.screen.cell(33, 36), (Cell{' ', 0, 7}));  // row 32 dropped and blanked
    // Had the second Alt-R asked again, the Esc of quit() would have answered that question and
    // the y would have been lost. The loop would then have read past the script.
    EXPECT_EQ(r.keys.readsPastEnd(), 0u);
}

TEST(CommandLoop, SaveInTheSameFileWritesNothingForATypeTheFileLacks) {
    PainterRun r;
    const Bytes app = geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}});
    r.dir.write("app.geo", app);
    r.keys.text("Im");  // the file has no monochrome icon: the grid stays, the type changes
    // Changes the pixel under the cursor, so the unchanged file at the end is not due to there
    // being nothing to save.
    r.keys.key(' ');
    // The s asks whether to save into the current file and y agrees. The type is now the
    // monochrome one, for which the file has no icon to replace, so neither the file nor a backup
    // is written.
    r.keys.text("sy");
    r.quit();
    EXPECT_EQ(r.run("app.geo"), 0);
    EXPECT_EQ(r.dir.read("app.geo"), app);
    EXPECT_FALSE(r.dir.exists("app.bak"));
    EXPECT_EQ(r.screen.cell(3, 6), (Cell{219, 5, 7}));
}

TEST(CommandLoop, OtherTypeKeyAtTheTypeQuestionChangesNothing) {
    PainterRun r;
    const Bytes app = geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}});
    r.dir.write("app.geo", app);
    r.keys.text("iq");    // q is no type: the type stays VGA
    r.keys.text("1 sy");  // so the save finds the VGA icon
    r.quit();
    EXPECT_EQ(r.run("app.geo"), 0);
    EXPECT_TRUE(r.dir.exists("app.bak"));
    // The save counts as done only if the bytes changed, which is why colour 1 and Space altered a
    // pixel of colour 5 before it.
    EXPECT_NE(r.dir.read("app.geo"), app);
}

TEST(CommandLoop, LoadKeepsEverythingWhenTheOtherFileLacksTheTypeOrIsCancelled) {
    PainterRun r;
    r.dir.write("app.geo", geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}}));
    // The second file holds only a monochrome icon while the painter is set to VGA. Its token
    // MONO.1 would appear on row 38 if the load had gone through in part.
    r.dir.write("mono.geo", geodeWith({{0x10C1, iconData(0x41, 48, 30, 0)}}, "MONO", 1));
    r.keys.key('L');
    r.keys.text(r.dir.file("mono.geo"));
    r.keys.key(dos::KeyReturn);
    r.keys.key('l', [&] {
        EXPECT_EQ(r.screen.rowText(42), std::string(80, ' '));  // no message
        EXPECT_EQ(textAt(r.screen, 2, 38, 17), "Icon-name: PNTR.7");
    });
    r.keys.text("mono.geo");
    r.keys.key(dos::KeyEsc);  // cancelled
    r.quit();
    EXPECT_EQ(r.run("app.geo"), 0);
    EXPECT_EQ(textAt(r.screen, 2, 38, 17), "Icon-name: PNTR.7");
    EXPECT_EQ(r.screen.cell(3, 6), (Cell{219, 5, 7}));
}

TEST(CommandLoop, SaveIntoAnExistingFileWithoutTheTypeMakesItCurrentAndWritesNothing) {
    PainterRun r;
    r.dir.write("app.geo", geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}}));
    const Bytes mono = geodeWith({{0x10C1, iconData(0x41, 48, 30, 0)}}, "MONO", 1);
    r.dir.write("mono.geo", mono);
    // After s, n declines the current file and y chooses one that exists, so a file name is asked
    // for next. With a second n, as in "snn", the token of a new file is asked for instead.
    r.keys.text("sny");
    r.keys.text(r.dir.file("mono.geo"));
    r.keys.key(dos::KeyReturn);
    r.quit();
    EXPECT_EQ(r.run("app.geo"), 0);
    EXPECT_EQ(r.dir.read("mono.geo"), mono);
    EXPECT_EQ(textAt(r.screen, 2, 38, 17), "Icon-name: MONO.1");
    EXPECT_EQ(textAt(r.screen, 15, 37, r.dir.file("mono.geo").size()), r.dir.file("mono.geo"));
}

TEST(CommandLoop, ASaveThatFailsSaysSoAndLeavesTheFile) {
    PainterRun r;
    const Bytes app = geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}});
    r.dir.write("app.geo", app);
    r.keys.text("1 s");
    // Counted from here, whatever the tests before this one in the same process renamed.
    r.keys.key('y', [] {
        // The reset sets the counts back, so "the first rename" means the first one of this save.
        // It is armed as late as the y, when the painter has done its other file work.
        dos::fault::reset();
        dos::fault::failNth(dos::fault::Op::Rename, 1, dos::DosError::AccessDenied);
    });
    r.keys.key(dos::KeyEsc, [&] {
        // The message is waiting for its key at this point, so the failed save is over. Clearing
        // the fault here keeps it from reaching later tests in the same process.
        dos::fault::reset();
        EXPECT_EQ(textAt(r.screen, 2, 42, 45), " Can't save icon (file might be corrupted) ! ");
        EXPECT_EQ(r.screen.cell(3, 42), (Cell{'C', 15, 4}));
    });
    r.quit();
    EXPECT_EQ(r.run("app.geo"), 0);
    EXPECT_EQ(r.dir.read("app.geo"), app);
    // The failed save must leave neither a backup nor a half-finished file in the folder.
    EXPECT_EQ(r.dir.list(), (std::vector<std::string>{"app.geo"}));
}

TEST(CommandLoop, AFailedNewFileLeavesTheStatusRows) {
    PainterRun r;
    r.dir.write("app.geo", geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}}));
    r.keys.text("snn");
    r.keys.text("A/B.9");  // a token that would leave the folder is refused
    r.keys.key(dos::KeyReturn);
    r.keys.key(dos::KeyEsc, [&] {
        EXPECT_EQ(textAt(r.screen, 2, 42, 25), " Can't create new file ! ");
        EXPECT_EQ(r.screen.cell(3, 42), (Cell{'C', 15, 4}));
    });
    // Esc at the token prompt ends the command too.
    r.keys.text("snn");
    r.keys.text("QQQQ.5");
    r.keys.key(dos::KeyEsc);
    r.quit();
    EXPECT_EQ(r.run("app.geo"), 0);
    EXPECT_EQ(textAt(r.screen, 2, 38, 17), "Icon-name: PNTR.7");
    // Neither the refused token nor the one cancelled with Esc may have produced a file.
    EXPECT_EQ(r.dir.list(), (std::vector<std::string>{"app.geo"}));
}

TEST(CommandLoop, ANewCopyThatCannotBeMadeLeavesThePainterOnItsFile) {
    // The copy's name is a FIFO, a read-only file, or a file whose replacement fails at
    // the last step: each time "Can't create new file", the rows stay, that file is as it
    // was, and the next save goes into the file the painter had.
    for (const char* kind : {"fifo", "read-only", "final rename"}) {
        SCOPED_TRACE(kind);
        PainterRun r;
        const Bytes app = geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}});
        r.dir.write("app.geo", app);
        // The token's number is written with three digits as the file's extension, so "ABCD.5"
        // leads to ABCD.005, the name that is already taken here.
        const std::string copy = r.dir.file("ABCD.005");
        if (std::string(kind) == "fifo") {
            ASSERT_EQ(::mkfifo(copy.c_str(), 0644), 0);
        } else {
            r.dir.write("ABCD.005", Bytes(3000, 0x66));
            if (std::string(kind) == "read-only") {
                ASSERT_EQ(::chmod(copy.c_str(), 0444), 0);
            }
        }
        // Changes a pixel first, so the later save into app.geo has something to write and its
        // result differs from the original.
        r.keys.text("1 snn");
        r.keys.text("ABCD.5");
        r.keys.key(dos::KeyReturn, [&] {
            if (std::string(kind) == "final rename")
                dos::fault::failNth(dos::fault::Op::Rename, 1, dos::DosError::AccessDenied);
        });
        r.keys.key(dos::KeyEsc, [&] {
            // Without this the fault could still be armed for the "sy" below, and that save is
            // meant to succeed.
            dos::fault::reset();
            EXPECT_EQ(textAt(r.screen, 2, 42, 25), " Can't create new file ! ");
            EXPECT_EQ(textAt(r.screen, 2, 38, 17), "Icon-name: PNTR.7");
            EXPECT_EQ(textAt(r.screen, 15, 37, r.dir.file("app.geo").size()),
                      r.dir.file("app.geo"));
        });
        r.keys.text("sy");
        r.quit();
        EXPECT_EQ(r.run("app.geo"), 0);
        dos::fault::reset();
        // The FIFO is left out because reading it back would wait for a writer.
        if (std::string(kind) != "fifo") {
            EXPECT_EQ(r.dir.read("ABCD.005"), Bytes(3000, 0x66));
        }
        EXPECT_FALSE(r.dir.exists("ABCD.bak"));
        EXPECT_EQ(r.dir.read("app.bak"), app);  // the second save went into app.geo
        EXPECT_NE(r.dir.read("app.geo"), app);
        EXPECT_EQ(r.dir.list(), (std::vector<std::string>{"ABCD.005", "app.bak", "app.geo"}));
    }
}

TEST(CommandLoop, AFifoOrFolderAsTheLoadOrSaveFileIsRefusedAtOnce) {
    // Opening a FIFO for reading would wait for a writer for ever.
    PainterRun r;
    const Bytes app = geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}});
    r.dir.write("app.geo", app);
    ASSERT_EQ(::mkfifo(r.dir.file("pipe.geo").c_str(), 0644), 0);
    std::filesystem::create_directory(r.dir.file("folder.geo"));
    // Both names are tried with both commands that take an existing file, L and "sny". The Esc
    // that carries the check also dismisses the message, so the next command starts from the
    // normal state.
    for (const char* name : {"pipe.geo", "folder.geo"}) {
        r.keys.key('L');
        r.keys.text(r.dir.file(name));
        r.keys.key(dos::KeyReturn);
        r.keys.key(dos::KeyEsc, [&] {
            EXPECT_EQ(textAt(r.screen, 2, 42, 34), " File not found or no GEOS-file ! ");
        });
        r.keys.text("sny");
        r.keys.text(r.dir.file(name));
        r.keys.key(dos::KeyReturn);
        r.keys.key(dos::KeyEsc, [&] {
            EXPECT_EQ(textAt(r.screen, 2, 42, 34), " File not found or no GEOS-file ! ");
        });
    }
    r.quit();
    EXPECT_EQ(r.run("app.geo"), 0);
    EXPECT_EQ(r.keys.readsPastEnd(), 0u);
    EXPECT_EQ(r.dir.read("app.geo"), app);
    EXPECT_EQ(r.dir.list(), (std::vector<std::string>{"app.geo", "folder.geo", "pipe.geo"}));
}

TEST(CommandLoop, AnErrorOnThePromptLineSaysWhyAfterItsOwnText) {
    const std::string noGeos = " File not found or no GEOS-file ! ";
    const std::string cantSave = " Can't save icon (file might be corrupted) ! ";
    const std::string cantCreate = " Can't create new file ! ";
    const keyCode Lacks = dos::KeyUnmappable;
    // The keys include the command itself: typed("Lmissing.geo") is L, the name and Return.
    // Answers to questions come first in the same way, as in "snn" followed by the token.
    const struct {
        const char* what;
        std::vector<keyCode> keys;  // after the start, up to the error
        std::string shown;          // row 42 from column 2, trailing blanks removed
        std::function<void(testkit::TempDir&)> prepare = {};
        std::function<void()> arm = {};  // before the last key
    } cases[] = {
        {"load, missing file", typed("Lmissing.geo"), noGeos + "no such file"},
        {"load, missing folder", typed("Lnofolder/app.geo"), noGeos + "no such folder"},
        {"load, a folder", typed("Lsub"), noGeos + "a folder, not a file",
         [](testkit::TempDir& d) { std::filesystem::create_directory(d.file("sub")); }},
        {"load, no GEOS file", typed("Ltext.geo"), noGeos + "not a GEOS file",
         [](testkit::TempDir& d) { d.writeText("text.geo", std::string(300, 't')); }},
        {"load, a character DOS names lack",
         {'L', 'a', Lacks, '.', 'g', dos::KeyReturn},
         noGeos + "a character DOS names lack"},
        {"save into an existing file that is missing", typed("snymissing.geo"),
         noGeos + "no such file"},
        {"save into a read-only file",
         {'s', 'y'},
         cantSave + "read-only file or no permission",
         [](testkit::TempDir& d) { ::chmod(d.file("app.geo").c_str(), 0444); }},
        {"save, disk full",
         {'1', ' ', 's', 'y'},
         cantSave + "disk full",
         {},
         [] { dos::fault::limitWrittenBytes(100); }},
        {"new copy, disk full",
         typed("1 snnCOPY.3"),
         cantCreate + "disk full",
         {},
         [] { dos::fault::limitWrittenBytes(100); }},
        {"new copy over a read-only file", typed("snnROFL.2"),
         cantCreate + "read-only file or no permission",
         [](testkit::TempDir& d) {
             d.writeText("ROFL.002", "kept");
             ::chmod(d.file("ROFL.002").c_str(), 0444);
         }},
        {"new copy, a token that leaves the folder", typed("snnA/B.9"),
         cantCreate + "bad file name"},
        {"new copy, a character DOS names lack",
         {'s', 'n', 'n', 'A', Lacks, dos::KeyReturn},
         cantCreate + "a character DOS names lack"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PainterRun r;
        const Bytes app = geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}});
        r.dir.write("app.geo", app);
        // Comes after app.geo has been written, because one of the cases takes the write
        // permission from that file.
        if (c.prepare) c.prepare(r.dir);
        // Names typed are relative to the folder the painter runs in.
        testkit::InFolder in(r.dir.path());
        // If the folder could not be entered, the relative names would be looked up somewhere else
        // and "no such file" could pass for the wrong reason.
        ASSERT_TRUE(in.entered);
        // Only the last key carries the fault, since it is the one that starts the file work. With
        // the limit of 100 bytes set any earlier, other writes could use it up.
        for (std::size_t i = 0; i < c.keys.size(); ++i)
            r.keys.key(c.keys[i], i + 1 == c.keys.size() ? c.arm : std::function<void()>());
        r.keys.key(dos::KeyEsc, [&] {
            dos::fault::reset();
            // Drops column 1, which is no part of the message, so the row can be compared with
            // text that starts at column 2.
            std::string row = r.screen.rowText(promptRow).substr(1);
            while (!row.empty() && row.back() == ' ') row.pop_back();
            EXPECT_EQ(row, c.shown);
            // The reason has to be drawn on the error background like the text before it. The
            // longest case is 45 + 31 = 76 characters and so ends at column 77.
            EXPECT_EQ(r.screen.cell(2 + int(c.shown.size()) - 1, promptRow).bg, 4);
        });
        r.quit();
        EXPECT_EQ(r.run("app.geo"), 0);
        dos::fault::reset();
        EXPECT_EQ(r.keys.readsPastEnd(), 0u);
        ::chmod(r.dir.file("app.geo").c_str(), 0644);
        ::chmod(r.dir.file("ROFL.002").c_str(), 0644);
    }
}

TEST(CommandLoop, AFifoAsTheStartUpFileEndsThePainterAtOnce) {
    PainterRun r;
    ASSERT_EQ(::mkfifo(r.dir.file("pipe.geo").c_str(), 0644), 0);
    // Had the command loop been entered, the keyboard's Esc and y would have ended it with 0, so
    // 99 shows that the painter gave up before it.
    EXPECT_EQ(r.run("pipe.geo"), 99);
}

TEST(CommandLoop, EraseAndEveryEditingKeyReachTheGrid) {
    PainterRun r;
    r.dir.write("app.geo", geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}}));
    // The next checks follow the pixel (1, 1) through both mirrors and the move. Each one looks at
    // the screen just before the next key and so confirms the key before it.
    r.keys.key(dos::KeyAltX, [&] { EXPECT_EQ(r.screen.cell(2, 5), (Cell{' ', 5, 7})); });
    r.keys.key(dos::KeyAltY, [&] {
        EXPECT_EQ(r.screen.cell(49, 5), (Cell{219, 5, 7}));  // (1, 1) mirrored to (48, 1)
    });
    r.keys.key(dos::KeyAltV, [&] {
        EXPECT_EQ(r.screen.cell(49, 34), (Cell{219, 5, 7}));  // and then to (48, 30)
    });
    r.keys.key(dos::KeyRight);  // in move mode: wraps (48, 30) round to (1, 30)
    // Ends the move mode, so that the keys after it are commands again.
    r.keys.key(dos::KeyReturn);
    r.keys.key('7', [&] { EXPECT_EQ(r.screen.cell(2, 34), (Cell{219, 5, 7})); });
    // The other end of the diagonal, (30, 30), has come to (20, 1) by now. The area filled from
    // the cursor at (1, 1) therefore takes in (2, 1), which is transparent until then.
    r.keys.key(dos::KeyAltF, [&] { EXPECT_EQ(r.screen.cell(3, 5), (Cell{250, 0, 7})); });
    // A pixel of colour 7 gets background 0, as it would not stand out on the usual background 7.
    r.keys.key('x', [&] { EXPECT_EQ(r.screen.cell(3, 5), (Cell{219, 7, 0})); });  // filled
    r.keys.key('y');
    r.quit();
    EXPECT_EQ(r.run("app.geo"), 0);
    for (int y = 1; y <= 30; ++y)
        for (int x = 1; x <= 48; ++x) ASSERT_EQ(r.screen.cell(x + 1, y + 4), (Cell{250, 0, 7}));
}

// ---------------------------------------------------------------------------------------
// The load (L) and type (I) commands under every single fault of the file calls they make.

using dos::fault::Op;

const std::string NoFileShown = " File not found or no GEOS-file ! ";

// The screen above the prompt line: the help panel, the grid and the status rows.
std::vector<Cell> aboveThePrompt(const MemoryScreen& s) {
    // The cells go row by row from (1, 1), 80 to a row; firstDifference() relies on that order.
    // The prompt line is left out because a message there is a difference the tests expect.
    std::vector<Cell> cells;
    for (int row = 1; row < promptRow; ++row)
        for (int column = 1; column <= 80; ++column) cells.push_back(s.cell(column, row));
    return cells;
}

// Where two such screens differ first, or "" when they are the same.
std::string firstDifference(const std::vector<Cell>& a, const std::vector<Cell>& b) {
    // Turns the index back into a place on the screen: index 85 is column 85 % 80 + 1 = 6 of row
    // 85 / 80 + 1 = 2.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (!(a[i] == b[i]))
            return "column " + std::to_string(i % 80 + 1) + " of row " + std::to_string(i / 80 + 1);
    return a.size() == b.size() ? "" : "the size";
}

Bytes storedForm(const Icon& icon) {
    // Serialises a copy, so the icon on the grid can't be affected by being compared.
    Icon copy = icon;
    return copy.serialise();
}

// The painter state after one command, and what the screen showed around it.
struct CommandOutcome {
    std::vector<Cell> before, after;
    std::string message;    // row 42 when a message waited for a key, else empty
    bool sameFile = false;  // the file object current before is current still
    std::string fileName;   // of the current file
    Bytes icon;             // the stored form of the icon on the grid
    std::uint16_t typeCode = 0;
    geosfmt::GeosToken token;
    // Indexed by the Op value. The counts of a run without faults tell how many calls of each kind
    // there are to fail.
    long calls[int(Op::Count)] = {};  // the file calls the command made
};

// Sets the painter up as the start-up leaves it with app.geo in `dir`, arms the faults
// with `arm`, and runs the command: its key, then the rest of `keys`, then one more key
// that only a message waiting for a key reads.
CommandOutcome runOneCommand(const testkit::TempDir& dir, const std::vector<keyCode>& keys,
                             const std::function<void()>& arm) {
    CommandOutcome o;
    MemoryScreen screen(80, 50);
    pxmoor::GridExtentCleared extent;
    std::string why;
    EXPECT_TRUE(startPainterScreen(screen, why));
    StepKeyboard keyboard;
    // Starts at 1 because the command key keys[0] goes straight to runCommand() and is not read
    // from the keyboard.
    for (std::size_t i = 1; i < keys.size(); ++i) keyboard.key(keys[i]);
    // Records the prompt line when this key is read. A command that shows no message finishes
    // without reading it, and o.message stays empty.
    keyboard.key(dos::KeyF1, [&] { o.message = screen.rowText(promptRow); });
    PainterIo console{screen, keyboard};

    PainterState state;
    state.typeCode = IconTypeVga;
    state.file = GeodeFile::open(dir.file("app.geo"));
    EXPECT_TRUE(state.file && state.file->isGeos());
    // Everything below uses the file, so a failed open ends the set-up here with the outcome still
    // empty.
    if (!state.file) return o;
    state.icon = loadIcon(*state.file, findIcon(*state.file, IconTypeVga));
    state.token = readFileToken(*state.file);
    drawHelpPanel(screen);
    drawFileRow(screen, state.file->name());
    drawTokenRow(screen, state.token);
    redrawGrid(screen, state.icon);
    // Kept only to compare with the pointer after the command; it must not be followed, since the
    // command may have replaced the file object.
    const GeodeFile* first = state.file.get();
    o.before = aboveThePrompt(screen);

    // Sets the counts to zero after the set-up, whose own file calls would otherwise be included.
    // The nth call is thus the nth one of the command.
    dos::fault::reset();
    arm();
    EXPECT_TRUE(runCommand(console, state, keys[0]));
    // Has to come before the reset in the next line, which clears the counts.
    for (Op op : dos::fault::AllOps) o.calls[int(op)] = dos::fault::count(op);
    dos::fault::reset();

    EXPECT_EQ(keyboard.readsPastEnd(), 0u);
    o.after = aboveThePrompt(screen);
    o.sameFile = state.file.get() == first;
    o.fileName = state.file->name();
    o.icon = storedForm(state.icon);
    o.typeCode = state.typeCode;
    o.token = state.token;
    return o;
}

TEST(CommandLoop, LoadAndTypeChoiceRefuseAFileTheyCannotReadUnderEveryFault) {
    testkit::TempDir dir;
    // Both files and both icons differ in what they show, so either command changes the grid when
    // it works. A command that quietly did nothing can then be told from one that succeeded.
    const Bytes app =
        geodeWith({{0x10C6, iconData(0x46, 48, 30, 5)}, {0x10C1, iconData(0x41, 48, 30, 0)}});
    const Bytes other = geodeWith({{0x10C6, iconData(0x46, 48, 30, 2)}}, "OTHR", 1);
    dir.write("app.geo", app);
    dir.write("other.geo", other);
    std::vector<keyCode> load = typed(dir.file("other.geo"));
    // typed() gives the name and Return; the L in front is the command key that runOneCommand()
    // takes as keys[0].
    load.insert(load.begin(), 'L');
    const struct {
        const char* what;
        std::vector<keyCode> keys;
        std::string file;  // current after the command
        std::uint16_t type;
        bool newFile;
    } commands[] = {
        {"loading from another file", load, "other.geo", IconTypeVga, true},
        {"choosing the monochrome type", {'I', 'm'}, "app.geo", IconTypeMono, false},
    };
    // The state to which a refused command is compared. F1 is no command, so this run gives the
    // screen, icon and token as the set-up leaves them.
    const CommandOutcome start = runOneCommand(dir, {dos::KeyF1}, [] {});  // changes nothing

    for (const auto& c : commands) {
        SCOPED_TRACE(c.what);
        const CommandOutcome clean = runOneCommand(dir, c.keys, [] {});
        // These conditions make the comparisons below mean something. If the faultless run showed
        // a message or left the icon as it was, "done" and "refused" could not be told apart.
        ASSERT_EQ(clean.message, "");
        ASSERT_NE(firstDifference(clean.after, clean.before), "");  // another icon is shown
        ASSERT_NE(clean.icon, start.icon);
        EXPECT_EQ(clean.fileName, dir.file(c.file));
        EXPECT_EQ(clean.sameFile, !c.newFile);
        EXPECT_EQ(clean.typeCode, c.type);
        ASSERT_GT(clean.calls[int(Op::Read)], 0);

        int refused = 0;
        // Tries each kind of call at each position the faultless run reached, and one beyond. With
        // three reads, n goes from 1 to 4; the fourth is not reached, so that run has to end like
        // the faultless one.
        for (Op op : dos::fault::AllOps)
            for (long n = 1; n <= clean.calls[int(op)] + 1; ++n) {
                SCOPED_TRACE(std::string(dos::fault::opName(op)) + "=" + std::to_string(n));
                const CommandOutcome f = runOneCommand(
                    dir, c.keys, [op, n] { dos::fault::failNth(op, n, dos::DosError::IoError); });
                // A fault may be survived or refused, and both are accepted. What is ruled out is
                // a mixture, such as a new icon on the grid with the old token beside it.
                if (f.message.empty()) {
                    // Done without a message: then done as without the fault.
                    EXPECT_EQ(firstDifference(f.after, clean.after), "");
                    EXPECT_EQ(f.icon, clean.icon);
                    EXPECT_EQ(f.fileName, clean.fileName);
                    EXPECT_EQ(f.typeCode, clean.typeCode);
                    EXPECT_EQ(f.token, clean.token);
                    continue;
                }
                // Refused as a file that cannot be used, with nothing changed.
                ++refused;
                EXPECT_EQ(f.message.substr(1, NoFileShown.size()), NoFileShown);
                // Compared with the screen of the separate start run, so damage that showed in
                // this run's own `before` would be noticed too.
                EXPECT_EQ(firstDifference(f.after, start.before), "");
                EXPECT_TRUE(f.sameFile);
                EXPECT_EQ(f.icon, start.icon);
                EXPECT_EQ(f.typeCode, IconTypeVga);
                EXPECT_EQ(f.token, start.token);
            }
        // Guards against a loop in which no fault had an effect, since then the checks for a
        // refusal would not have run at all.
        EXPECT_GT(refused, 0);
    }
    // Neither command writes.
    EXPECT_EQ(dir.read("app.geo"), app);
    // All runs share the one folder, so a write by any of them would show here, and a temporary
    // file left behind would show in the list.
    EXPECT_EQ(dir.read("other.geo"), other);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"app.geo", "other.geo"}));
}

}  // namespace
