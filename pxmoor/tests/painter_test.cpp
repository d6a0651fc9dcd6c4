// The painter's screen texts, key table and command loop, on the in-memory screen with a
// scripted keyboard.
#include "pxmoor/painter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/keyboard.h"
#include "dos/screen.h"
#include "pxmoor/help_panel.h"
#include "pxmoor/key_table.h"

namespace {

using dos::Cell;
using dos::keyCode;
using dos::MemoryScreen;
using dos::ScriptedKeyboard;
using namespace pxmoor;

// The characters of `row` from `column` on, `length` of them.
std::string textAt(const MemoryScreen& s, int column, int row, std::size_t length) {
    return s.rowText(row).substr(std::size_t(column - 1), length);
}

// Keys that type `text`, followed by Return.
std::vector<keyCode> typed(const std::string& text) {
    std::vector<keyCode> keys;
    for (char c : text) keys.push_back(keyCode(std::uint8_t(c)));
    keys.push_back(dos::KeyReturn);
    return keys;
}

TEST(HelpPanel, DrawsTitleKeyListAndLegendAtTheirPlacesAndColours) {
    MemoryScreen s(80, 50);
    drawHelpPanel(s);
    EXPECT_EQ(textAt(s, 2, 2, 31), "Pixmoor for PC-GEOS-Icons v0.4\xE1");
    EXPECT_EQ(s.cell(2, 2), (Cell{'P', 15, 7}));
    EXPECT_EQ(s.cell(32, 2), (Cell{0xE1, 15, 7}));
    // The author notice ends at column 79, right-aligned in its 30 columns.
    EXPECT_EQ(textAt(s, 50, 2, 30).back(), authorNotice.back());
    EXPECT_EQ(s.cell(79, 2).fg, 4);
    EXPECT_EQ(s.cell(2, 3), (Cell{std::uint8_t(distributionNotice[0]), 10, 7}));
    EXPECT_EQ(textAt(s, 52, 5, 5), "Keys:");
    EXPECT_EQ(s.cell(52, 5).fg, 10);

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
        EXPECT_EQ(s.cell(52 + int(want.size()) - 1, k.row),
                  (Cell{std::uint8_t(want.back()), 14, 7}));
    }
    EXPECT_EQ(s.rowText(11), std::string(80, ' '));
    EXPECT_EQ(s.cell(60, 11), Cell{});  // row 11 is not drawn at all

    // Legend: "%20s: %c " and the sample, row = colour + 21.
    EXPECT_EQ(textAt(s, 52, 20, 24), "         transparent: . ");
    EXPECT_EQ(s.cell(76, 20), (Cell{249, 0, 7}));
    EXPECT_EQ(textAt(s, 52, 34, 24), "        lightmagenta: D ");
    EXPECT_EQ(s.cell(76, 34), (Cell{219, 13, 7}));
    EXPECT_EQ(textAt(s, 52, 36, 24), "               white: F ");
    EXPECT_EQ(s.cell(76, 36), (Cell{219, 15, 7}));
    for (int c = 0; c <= 15; ++c) {
        EXPECT_EQ(s.cell(76, c + 21), (Cell{219, std::uint8_t(c), 7})) << c;
        EXPECT_EQ(s.cell(52, c + 21).fg, 14);
    }
}

TEST(StatusRows, ShowFileTokenAndColourAndCoverLongerEarlierText) {
    MemoryScreen s(80, 50);
    drawFileRow(s, "A-VERY-LONG-FOLDER-NAME/SUB/APPLICATION.GEO");
    drawFileRow(s, "APP.GEO");
    EXPECT_EQ(s.rowText(37), " Actual file: APP.GEO" + std::string(59, ' '));
    EXPECT_EQ(s.cell(2, 37), (Cell{'A', 11, 7}));
    EXPECT_EQ(s.cell(80, 37), (Cell{' ', 11, 7}));

    drawTokenRow(s, {'P', 'X', 'M', 'R'}, 12345);
    drawTokenRow(s, {'A', 'B', '\0', 'Z'}, 7);
    EXPECT_EQ(textAt(s, 1, 38, 24), " Icon-name: AB.7    45  ");
    EXPECT_EQ(s.cell(2, 38), (Cell{'I', 11, 7}));

    drawColourRow(s, 13, true);
    drawColourRow(s, 4, false);
    EXPECT_EQ(textAt(s, 1, 40, 40), " Color: red, Pen up" + std::string(21, ' '));
    EXPECT_EQ(s.cell(2, 40), (Cell{'C', 15, 7}));
    drawColourRow(s, -1, true);
    EXPECT_EQ(textAt(s, 2, 40, 28), "Color: transparent, Pen down");
}

TEST(StatusRows, ALongNameShowsItsEndWithinTheRow) {
    MemoryScreen s(80, 50);
    std::string name = "/home/someone/" + std::string(80, 'd') + "/ICONS.GEO";
    drawFileRow(s, name);
    std::string row = s.rowText(37);
    EXPECT_EQ(row.substr(1, 16), "Actual file: ...");
    EXPECT_EQ(row.substr(70), "/ICONS.GEO");
    EXPECT_EQ(s.rowText(38), std::string(80, ' '));  // nothing wrapped onto the next row
    EXPECT_EQ(s.cell(1, 38), Cell{});
}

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
        int w = t.from.x == 40 ? 16 : W;  // the last rows: a 16 x 16 icon
        int h = t.from.x == 40 ? 16 : H;
        EXPECT_EQ(moveCursor(t.from, t.key, w, h), t.to)
            << t.from.x << "," << t.from.y << " key " << std::hex << t.key;
    }
}

TEST(KeyTable, ColoursStepRoundAndKeysSelectThem) {
    EXPECT_EQ(nextColour(15), -1);
    EXPECT_EQ(nextColour(-1), 0);
    EXPECT_EQ(previousColour(-1), 15);
    EXPECT_EQ(previousColour(0), -1);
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
        Console c{s, k};
        geosfmt::GeosToken token = geosfmt::GeosToken::make("OLDT", 4711);
        EXPECT_TRUE(askNewToken(c, token)) << t.typed;
        EXPECT_EQ(token.chars, t.chars) << t.typed;
        EXPECT_EQ(token.number, t.number) << t.typed;
        EXPECT_EQ(k.readsPastEnd(), 0u);
    }
}

TEST(AskNewToken, EscLeavesTheTokenAndShowsThePromptOnRow42) {
    MemoryScreen s(80, 50);
    ScriptedKeyboard k({'Q', 'R'});  // then Esc
    geosfmt::GeosToken token = geosfmt::GeosToken::make("OLDT", 3);
    // Before the first key the prompt is on the row.
    struct Peek : dos::Keyboard {
        MemoryScreen& s;
        ScriptedKeyboard& inner;
        std::string seen;
        Peek(MemoryScreen& s, ScriptedKeyboard& k) : s(s), inner(k) {}
        keyCode readKey() override {
            if (seen.empty()) seen = s.rowText(promptRow);
            return inner.readKey();
        }
    } peek(s, k);
    Console pc{s, peek};
    EXPECT_FALSE(askNewToken(pc, token));
    EXPECT_EQ(token, geosfmt::GeosToken::make("OLDT", 3));
    EXPECT_EQ(peek.seen.substr(1, 20), "4-letter icon-name: ");
    EXPECT_EQ(s.rowText(promptRow), " " + std::string(77, ' ') + "  ");
}

}  // namespace
