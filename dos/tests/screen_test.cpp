/*
 * Exercises two screens through calls they share. MemoryScreen keeps its cells in memory, so a
 * test writes and reads cells, row text and cursor straight back. TerminalScreen sends its output
 * to a temporary file, whose size and bytes show what a refresh sent. Positions count from 1,
 * column before row.
 */
#include "dos/screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/screen_curses.h"

namespace {

using dos::Cell;
using dos::MemoryScreen;

TEST(MemoryScreen, WritesTextInTheCurrentColoursAndAdvancesTheCursor) {
    MemoryScreen s(80, 50);
    s.moveTo(2, 42);
    s.setTextColour(1);
    s.setBackground(7);
    s.write("Save (Y/N)? ");
    EXPECT_EQ(s.cursorColumn(), 14);
    EXPECT_EQ(s.cursorRow(), 42);
    // Twelve characters from column 2 fill columns 2 to 13. The 15 compared are the untouched
    // column 1, the text with its trailing space, and the untouched columns 14 and 15.
    EXPECT_EQ(s.rowText(42).substr(0, 15), " Save (Y/N)?   ");
    EXPECT_EQ(s.cell(2, 42), (Cell{'S', 1, 7}));
    EXPECT_EQ(s.cell(13, 42), (Cell{' ', 1, 7}));
    EXPECT_EQ(s.cell(1, 42), Cell{});  // untouched: lightgray on black
    EXPECT_EQ(s.cell(14, 42), Cell{});

    s.setTextColour(14);
    s.putChar(0xDB);  // a full block, stored as the code page 437 byte
    EXPECT_EQ(s.cell(14, 42), (Cell{0xDB, 14, 7}));
    EXPECT_EQ(s.cursorColumn(), 15);
}

TEST(MemoryScreen, IgnoresPositionsOutsideTheScreen) {
    MemoryScreen s(80, 50);
    s.moveTo(10, 5);
    const int outside[][2] = {{0, 5}, {81, 5}, {10, 0}, {10, 51}, {-3, -3}, {1000, 1}};
    for (const auto& p : outside) {
        s.moveTo(p[0], p[1]);
        // A rejected move changes neither coordinate. Clamping would show here: {81, 5} would give
        // column 80.
        EXPECT_EQ(s.cursorColumn(), 10) << p[0] << "," << p[1];
        EXPECT_EQ(s.cursorRow(), 5);
    }
    s.moveTo(80, 50);
    EXPECT_EQ(s.cursorColumn(), 80);
    EXPECT_EQ(s.cursorRow(), 50);
    EXPECT_EQ(s.cell(0, 1), Cell{});  // reading outside gives a default cell
    EXPECT_EQ(s.rowText(51), "");
}

TEST(MemoryScreen, WrapsAtTheRightEdgeAndDropsWhatPassesTheLastCell) {
    MemoryScreen s(10, 3);
    s.moveTo(9, 1);
    s.write("abcd");
    EXPECT_EQ(s.rowText(1), "        ab");
    EXPECT_EQ(s.rowText(2), "cd        ");
    EXPECT_EQ(s.cursorColumn(), 3);
    EXPECT_EQ(s.cursorRow(), 2);

    s.moveTo(9, 3);
    // x and y fill the last two cells, z and ! are dropped. The cursor still reports column 10
    // although that cell is taken, and z must not replace y there.
    s.write("xyz!");
    EXPECT_EQ(s.rowText(3), "        xy");
    EXPECT_EQ(s.rowText(1), "        ab");  // nothing scrolled
    EXPECT_EQ(s.cursorColumn(), 10);
    EXPECT_EQ(s.cursorRow(), 3);
    s.moveTo(1, 3);  // a new position writes again
    s.putChar('q');
    EXPECT_EQ(s.cell(1, 3).ch, 'q');
}

TEST(MemoryScreen, KeepsEveryByteAsAGlyph) {
    MemoryScreen s(80, 50);
    s.moveTo(1, 1);
    // The length is given because the first byte is zero and would end a plain C string. Carriage
    // return, line feed and escape each take one cell, so the cursor stays on row 1.
    s.write(std::string("\x00\x0D\x0A\x1B\xE1\xFA", 6));
    EXPECT_EQ(s.rowText(1).substr(0, 6), std::string("\x00\x0D\x0A\x1B\xE1\xFA", 6));
    EXPECT_EQ(s.cursorColumn(), 7);
    EXPECT_EQ(s.cursorRow(), 1);
}

TEST(MemoryScreen, DropsTheHighBitsOfColours) {
    MemoryScreen s(80, 50);
    // Text colours keep four bits and backgrounds three: 31 becomes 15, 12 becomes 4.
    s.setTextColour(15 + 16);
    s.setBackground(4 + 8);
    EXPECT_EQ(s.textColour(), 15);
    EXPECT_EQ(s.background(), 4);
}

TEST(MemoryScreen, ClearsAndSwitchesThePainterMode) {
    MemoryScreen s(80, 43);
    EXPECT_EQ(s.rows(), 43);
    EXPECT_EQ(s.columns(), 80);
    EXPECT_FALSE(s.inPainterMode());
    std::string message;
    ASSERT_TRUE(s.enterPainterMode(message));
    EXPECT_TRUE(s.inPainterMode());
    s.setCursorShape(dos::CursorShape::Block);
    s.setBackground(7);
    s.setTextColour(0);
    s.moveTo(40, 20);
    s.clearScreen();
    EXPECT_EQ(s.cursorColumn(), 1);
    EXPECT_EQ(s.cursorRow(), 1);
    for (int r : {1, 20, 43})
        for (int c : {1, 40, 80}) EXPECT_EQ(s.cell(c, r), (Cell{' ', 0, 7}));

    s.write("x");
    s.leavePainterMode();
    EXPECT_FALSE(s.inPainterMode());
    EXPECT_EQ(s.cursorShape(), dos::CursorShape::Underline);
    EXPECT_EQ(s.cell(1, 1), Cell{});
    EXPECT_EQ(s.cell(80, 43), Cell{});
    s.leavePainterMode();  // a second time is harmless
    EXPECT_FALSE(s.inPainterMode());
}

TEST(MemoryScreen, CountsRefreshes) {
    MemoryScreen s;
    EXPECT_EQ(s.rows(), 50);
    s.refresh();
    s.refresh();
    EXPECT_EQ(s.refreshCount(), 2);
}

}  // namespace

// The curses backend writing into a file instead of a terminal, as a benchmark uses it.
namespace {

// Flushes first, because fstat does not count bytes still in the stdio buffer.
long fileSize(std::FILE* f) {
    std::fflush(f);
    struct stat st;
    return ::fstat(fileno(f), &st) == 0 ? long(st.st_size) : -1;
}

std::string fileTail(std::FILE* f, long from) {
    std::fflush(f);
    std::string out;
    std::fseek(f, from, SEEK_SET);
    int c;
    while ((c = std::fgetc(f)) != EOF) out += char(c);
    // The screen writes to this same stream, so the position must return to the end, or its next
    // output would overwrite earlier bytes.
    std::fseek(f, 0, SEEK_END);
    return out;
}

TEST(TerminalScreenOnAFile, SendsOnlyWhatChangedAtEachRefresh) {
    ::setenv("COLUMNS", "80", 1);
    ::setenv("LINES", "50", 1);
    std::FILE* out = std::tmpfile();
    std::FILE* in = std::fopen("/dev/null", "r");
    ASSERT_TRUE(out && in);
    {
        dos::TerminalScreen s(out, in, "tmux-256color");
        std::string message;
        ASSERT_TRUE(s.enterPainterMode(message)) << message;
        EXPECT_EQ(s.columns(), 80);
        EXPECT_EQ(s.rows(), 50);
        EXPECT_TRUE(s.hasSixteenColours());
        s.setCursorShape(dos::CursorShape::Block);
        s.setBackground(7);
        s.setTextColour(0);
        s.clearScreen();
        s.refresh();
        long start = fileSize(out);
        EXPECT_NE(fileTail(out, 0).find("\x1B[2 q"), std::string::npos);  // a steady block

        s.refresh();
        EXPECT_EQ(fileSize(out), start);  // nothing changed, nothing sent

        s.moveTo(10, 10);
        s.setTextColour(4);
        s.putChar(0xDB);
        s.refresh();
        long afterCell = fileSize(out);
        EXPECT_NE(fileTail(out, start).find("\xE2\x96\x88"), std::string::npos);  // the block

        // putChar left the cursor at column 11. Repeating the write from column 10 ends with the
        // same cell and the same cursor, so the refresh has no difference to send.
        s.moveTo(10, 10);
        s.putChar(0xDB);  // the same cell again
        s.refresh();
        EXPECT_EQ(fileSize(out), afterCell);
        EXPECT_EQ(s.cell(10, 10), (dos::Cell{0xDB, 4, 7}));
        s.leavePainterMode();
        EXPECT_FALSE(s.inPainterMode());
    }
    // The screen's block has ended by now, so its destructor ran while both streams were still
    // open.
    std::fclose(out);
    std::fclose(in);
}

}  // namespace
