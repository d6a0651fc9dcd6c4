/*
 * Checks the painting grid, which shows an icon's pixels as character cells, against an in-memory
 * screen and scripted keys. Pictures are written as rows of text, turned into icons, passed
 * through one grid operation and read back, so a test states its before and after as text. Icon
 * pixels and screen cells are checked separately, because some operations must change the icon and
 * draw nothing. The size of the last redraw is remembered between calls, so the fixture clears it
 * for each test and some loops clear it for each case.
 */
#include "pxmoor/painting_grid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dos/fault.h"

namespace {

using dos::Cell;
using dos::keyCode;
using dos::MemoryScreen;
using pxmoor::CellBlank;
using pxmoor::CellCursor;
using pxmoor::CellNormal;
using pxmoor::Icon;
using pxmoor::IconKindCga;
using pxmoor::IconKindMono;
using pxmoor::IconKindVga;
using pxmoor::PainterIo;

constexpr std::uint8_t FullBlock = 219;
constexpr std::uint8_t MiddleDot = 250;

// A screen cell no grid operation ever writes: it shows what was left untouched.
const Cell Untouched{'#', 3, 5};

// Pictures as rows of characters: '.' is transparent, 0-9 and A-F the colours 0-15.
int colourOf(char c) {
    // Pixel value -1 stands for transparent throughout these tests. Letters must be capitals: 'C'
    // gives 12, while 'a' would give 42.
    if (c == '.') return -1;
    if (c >= '0' && c <= '9') return c - '0';
    return c - 'A' + 10;
}

char charOf(int colour) {
    // Undoes colourOf for -1 to 15, so a picture survives the round trip through an icon.
    if (colour < 0) return '.';
    // The mask keeps the index inside the 16 digits; a value of 16 would show as '0'.
    return "0123456789ABCDEF"[colour & 15];
}

// The width comes from the first row, so the rows must be equally long; an empty list asks for a 0
// x 0 icon. String indexes start at 0 and pixels at 1, so rows[0][2] becomes pixel (3,1).
Icon makeIcon(std::uint8_t kind, const std::vector<std::string>& rows) {
    Icon icon = Icon::create(kind, std::uint16_t(rows.empty() ? 0 : rows[0].size()),
                             std::uint16_t(rows.size()));
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            icon.setPixel(int(x) + 1, int(y) + 1, colourOf(rows[y][x]));
    return icon;
}

// A w x h icon whose every pixel is `colour`.
Icon filledIcon(std::uint8_t kind, int w, int h, int colour) {
    // The colour passes through charOf and back, so it has to lie in -1 to 15.
    return makeIcon(kind, std::vector<std::string>(std::size_t(h), std::string(w, charOf(colour))));
}

// Reads through pixel(), so it gives the colours as stored and not as requested: yellow set in a
// monochrome icon comes back as '0'.
std::vector<std::string> picture(const Icon& icon) {
    std::vector<std::string> rows;
    for (int y = 1; y <= icon.height(); ++y) {
        std::string row;
        for (int x = 1; x <= icon.width(); ++x) row += charOf(icon.pixel(x, y));
        rows.push_back(row);
    }
    return rows;
}

// An icon in which every pixel differs from its neighbours, so any misplaced pixel shows.
Icon patternIcon(int w, int h) {
    // The formula yields -1 to 15: (1,1) gives 8 % 17 - 1 = 7, (2,1) gives 10 and (1,2) gives 12.
    // Steps of 3 across and 5 down are never a multiple of 17 between adjoining pixels, diagonals
    // included, so neighbours always differ.
    Icon icon = Icon::create(IconKindVga, std::uint16_t(w), std::uint16_t(h));
    for (int y = 1; y <= h; ++y)
        for (int x = 1; x <= w; ++x) icon.setPixel(x, y, (x * 3 + y * 5) % 17 - 1);
    return icon;
}

// The cell a screen should show for pixel value p drawn in CellNormal.
Cell normalCell(int p) {
    if (p < 0) return Cell{MiddleDot, 0, 7};
    // Colour 7 would vanish on the usual background 7, so it goes on background 0. Colour 4 gives
    // 4 on 7, colour 7 gives 7 on 0.
    return Cell{FullBlock, std::uint8_t(p), std::uint8_t(p == 7 ? 0 : 7)};
}

// Differs from Untouched in character and colours, so a test can tell a cell that was cleared from
// one that was never written.
const Cell BlankCell{' ', 0, 7};

// Plays back keys and remembers the prompt row as it was at each read.
class WatchingKeyboard : public dos::Keyboard {
  public:
    // Holds a reference to the screen, which must therefore outlive the keyboard.
    WatchingKeyboard(MemoryScreen& screen, std::vector<keyCode> keys)
        : screen_(screen), script_(std::move(keys)) {}
    // The snapshot is taken before the key is handed over, while the caller is still waiting. This
    // is the one chance to see a prompt that the caller blanks before it returns. Both vectors
    // gain one entry per read, so their size also counts the reads.
    keyCode readKey() override {
        promptRows.push_back(screen_.rowText(pxmoor::promptRow));
        promptStarts.push_back(screen_.cell(pxmoor::promptColumn, pxmoor::promptRow));
        return script_.readKey();
    }
    std::vector<std::string> promptRows;
    std::vector<Cell> promptStarts;  // the prompt's first cell, for its colours
    dos::ScriptedKeyboard& script() { return script_; }

  private:
    MemoryScreen& screen_;
    dos::ScriptedKeyboard script_;
};

class PaintingGridTest : public ::testing::Test {
  protected:
    void SetUp() override { fillScreen(screen); }
    // The fixture is built anew for each test, so no test inherits the icon size of an earlier
    // one. A leftover size would make the first redraw blank cells that the test expects to find
    // Untouched.
    pxmoor::GridExtentCleared extent;

    // Leaves the marker's colours set on the screen, so drawing code that forgets to set its own
    // would write in 3 on 5 and fail the comparisons. Each row starts with its own moveTo and does
    // not depend on where a full-width write leaves the cursor.
    static void fillScreen(MemoryScreen& s) {
        s.setTextColour(Untouched.fg);
        s.setBackground(Untouched.bg);
        for (int r = 1; r <= s.rows(); ++r) {
            s.moveTo(1, r);
            s.write(std::string(std::size_t(s.columns()), char(Untouched.ch)));
        }
    }

    // Every cell of the screen, to compare a whole screen before and after.
    static std::vector<Cell> cells(const MemoryScreen& s) {
        // Cells are stored row by row: on an 80-column screen, column c of row r is at index (r -
        // 1) * 80 + c - 1, which later tests use to look up single cells.
        std::vector<Cell> out;
        for (int r = 1; r <= s.rows(); ++r)
            for (int c = 1; c <= s.columns(); ++c) out.push_back(s.cell(c, r));
        return out;
    }

    // The grid cell of pixel (x, y).
    Cell gridCell(int x, int y) const { return screen.cell(x + 1, y + 4); }

    // Checks that the grid shows `icon` in its whole extent.
    void expectGridShows(const Icon& icon) {
        // A failed ASSERT leaves this helper at the first wrong cell but not the calling test,
        // which carries on with its next statement.
        for (int y = 1; y <= icon.height(); ++y)
            for (int x = 1; x <= icon.width(); ++x)
                ASSERT_EQ(gridCell(x, y), normalCell(icon.pixel(x, y))) << x << "," << y;
    }

    // A standard icon of 30 rows ends at row 34, so 50 rows leave space below it in which stray
    // writes show.
    MemoryScreen screen{80, 50};
};

// ---- Cells ----

TEST_F(PaintingGridTest, CellsShowEveryColourTransparencyAndTheCursor) {
    // Pixel x + 2 holds colour x: the 16 colours and transparent in one row.
    Icon icon = Icon::create(IconKindVga, 17, 1);
    for (int c = -1; c <= 15; ++c) icon.setPixel(c + 2, 1, c);
    for (int c = -1; c <= 15; ++c) {
        SCOPED_TRACE(c);
        const int x = c + 2;
        pxmoor::drawCell(screen, icon, x, 1, CellNormal);
        EXPECT_EQ(gridCell(x, 1), normalCell(c));
        // Light gray is the one colour shown on black.
        if (c == 7) {
            // Spelled out instead of taken from normalCell, so a mistake in that helper cannot
            // hide one in the grid.
            EXPECT_EQ(gridCell(x, 1), (Cell{FullBlock, 7, 0}));
        }

        pxmoor::drawCell(screen, icon, x, 1, CellCursor);
        // A transparent pixel looks the same with and without the cursor. A coloured one turns
        // into a space that keeps the pixel's colour as its foreground, with the background chosen
        // as for a normal cell.
        const Cell cursor = c < 0 ? Cell{MiddleDot, 0, 7}
                                  : Cell{' ', std::uint8_t(c), std::uint8_t(c == 7 ? 0 : 7)};
        EXPECT_EQ(gridCell(x, 1), cursor);
        // Drawing the cursor cell must also leave the screen's own cursor on that cell and not one
        // column further, where writing a character would put it.
        EXPECT_EQ(screen.cursorColumn(), x + 1);
        EXPECT_EQ(screen.cursorRow(), 5);

        pxmoor::drawCell(screen, icon, x, 1, CellBlank);
        EXPECT_EQ(gridCell(x, 1), BlankCell);
    }
}

TEST_F(PaintingGridTest, CellOutsideTheIconShowsTransparent) {
    Icon icon = filledIcon(IconKindVga, 4, 4, 2);
    // Pixel (6,2) lies outside the 4 x 4 icon but still on the screen, so it is drawn and moves
    // the cursor. A cell beyond the screen edge is treated differently: it is skipped altogether.
    pxmoor::drawCell(screen, icon, 6, 2, CellCursor);
    EXPECT_EQ(gridCell(6, 2), (Cell{MiddleDot, 0, 7}));
    EXPECT_EQ(screen.cursorColumn(), 7);
    EXPECT_EQ(screen.cursorRow(), 6);
}

// ---- Redraw ----

TEST_F(PaintingGridTest, StandardIconCoversColumns2To49AndRows5To34) {
    Icon icon = patternIcon(48, 30);
    pxmoor::redrawGrid(screen, icon);
    expectGridShows(icon);
    EXPECT_EQ(screen.cell(2, 5), normalCell(icon.pixel(1, 1)));
    EXPECT_EQ(screen.cell(49, 34), normalCell(icon.pixel(48, 30)));
    // These two loops check the frame around the grid: columns 1 and 50, then rows 4 and 35.
    for (int r = 1; r <= 50; ++r) {
        EXPECT_EQ(screen.cell(1, r), Untouched);
        EXPECT_EQ(screen.cell(50, r), Untouched);
    }
    for (int c = 1; c <= 80; ++c) {
        EXPECT_EQ(screen.cell(c, 4), Untouched);
        EXPECT_EQ(screen.cell(c, 35), Untouched);
    }
    EXPECT_EQ(pxmoor::gridExtent().prevW, 48);
    EXPECT_EQ(pxmoor::gridExtent().prevH, 30);
}

TEST_F(PaintingGridTest, SmallerIconBlanksWhatTheLargerOneHeld) {
    // This redraw records the extent 48 x 30, which tells the next one how far to blank.
    pxmoor::redrawGrid(screen, filledIcon(IconKindVga, 48, 30, 4));
    Icon small = filledIcon(IconKindCga, 32, 14, 0);
    pxmoor::redrawGrid(screen, small);
    for (int y = 1; y <= 30; ++y)
        for (int x = 1; x <= 48; ++x)
            ASSERT_EQ(gridCell(x, y), x <= 32 && y <= 14 ? normalCell(0) : BlankCell)
                << x << "," << y;
    // Pixels (49,1) and (1,31) would be the first ones beyond the larger icon, so blanking must
    // stop right before them.
    EXPECT_EQ(gridCell(49, 1), Untouched);
    EXPECT_EQ(gridCell(1, 31), Untouched);
    EXPECT_EQ(pxmoor::gridExtent().prevW, 32);
    EXPECT_EQ(pxmoor::gridExtent().prevH, 14);
}

TEST_F(PaintingGridTest, RedrawTouchesNothingOutsideTheOldAndNewExtents) {
    // Wide and low, then narrow and tall: the corner right of the new icon and below the
    // old one belongs to neither.
    pxmoor::redrawGrid(screen, filledIcon(IconKindVga, 20, 5, 1));
    pxmoor::redrawGrid(screen, filledIcon(IconKindVga, 10, 8, 2));
    for (int y = 1; y <= 8; ++y)
        for (int x = 1; x <= 20; ++x) {
            // For example, (15,3) was covered by the 20 x 5 icon and is blanked, while (15,7) lies
            // in neither icon and keeps the marker. Blanking the rectangle around both icons would
            // wipe it.
            Cell expected = x <= 10 ? normalCell(2) : y <= 5 ? BlankCell : Untouched;
            ASSERT_EQ(gridCell(x, y), expected) << x << "," << y;
        }
}

TEST_F(PaintingGridTest, GridIsClippedAtTheScreenEdges) {
    MemoryScreen small(80, 42);
    fillScreen(small);
    const std::vector<Cell> before = cells(small);
    Icon big = patternIcon(100, 60);
    pxmoor::redrawGrid(small, big);
    // Columns 2-80 show pixels 1-79 of rows 1-38; nothing wraps into column 1 or the top.
    for (int r = 1; r <= 42; ++r)
        for (int c = 1; c <= 80; ++c) {
            Cell expected = c >= 2 && r >= 5 ? normalCell(big.pixel(c - 1, r - 4))
                                             : before[std::size_t((r - 1) * 80 + c - 1)];
            ASSERT_EQ(small.cell(c, r), expected) << c << "," << r;
        }
    // A cell beyond the edge is not drawn, and the cursor stays where it was.
    small.moveTo(10, 2);
    const std::vector<Cell> drawn = cells(small);
    // Pixel 80 would need column 81 and pixel row 39 would need row 43, each one past the edge of
    // this 80 x 42 screen.
    pxmoor::drawCell(small, big, 80, 1, CellCursor);
    pxmoor::drawCell(small, big, 1, 39, CellNormal);
    EXPECT_EQ(cells(small), drawn);
    EXPECT_EQ(small.cursorColumn(), 10);
    EXPECT_EQ(small.cursorRow(), 2);
    // The extent is the icon's, so a smaller icon blanks what was visible of it.
    pxmoor::redrawGrid(small, filledIcon(IconKindVga, 10, 10, 5));
    // Cell (80,42) is pixel (79,38), the last one visible of the 100 x 60 icon. Blanking up to the
    // remembered extent therefore has to be clipped as drawing is. Cell (11,14) is pixel (10,10),
    // the last of the new icon.
    EXPECT_EQ(small.cell(80, 42), BlankCell);
    EXPECT_EQ(small.cell(11, 14), normalCell(5));
}

// ---- Invert and erase ----

TEST_F(PaintingGridTest, InvertPointSetsOrClearsAndDrawsNothing) {
    struct Case {
        std::uint8_t kind;
        int before;
        int colour;
        int after;
    };
    const Case cases[] = {
        {IconKindVga, 5, 5, -1},    // reads as the colour: cleared
        {IconKindVga, 3, 5, 5},     // another colour: painted
        {IconKindVga, -1, 5, 5},    // transparent: painted
        {IconKindVga, -1, -1, -1},  // transparent with transparent selected stays so
        {IconKindVga, 3, -1, -1},   // any colour with transparent selected: cleared
        {IconKindMono, 0, 14, 0},   // black reads 0, not yellow: set to yellow, stored black
        {IconKindMono, 0, 0, -1},   // black with black selected: cleared
        {IconKindMono, -1, 14, 0},  // transparent with yellow: black
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << " " << c.before << " " << c.colour);
        Icon icon = Icon::create(c.kind, 3, 3);
        icon.setPixel(2, 2, c.before);
        const std::vector<Cell> before = cells(screen);
        // The function receives no screen, so a caller that wants the change to show has to draw
        // the cell itself.
        pxmoor::invertPoint(icon, 2, 2, c.colour);
        EXPECT_EQ(icon.pixel(2, 2), c.after);
        EXPECT_EQ(icon.pixel(1, 2), -1);
        EXPECT_EQ(cells(screen), before);
    }
}

TEST_F(PaintingGridTest, EraseMakesEveryPixelTransparentAndDrawsNothing) {
    Icon icon = patternIcon(48, 30);
    const std::vector<Cell> before = cells(screen);
    pxmoor::eraseIcon(icon);
    // A newly created icon serves as the all-transparent picture to compare with.
    EXPECT_EQ(picture(icon), picture(Icon::create(IconKindVga, 48, 30)));
    EXPECT_EQ(cells(screen), before);
}

// ---- Flood fill ----

TEST_F(PaintingGridTest, FillWithTheSameColourChangesAndDrawsNothing) {
    Icon icon = makeIcon(IconKindVga, {"11..", "1...", "..22"});
    const std::vector<std::string> start = picture(icon);
    const std::vector<Cell> before = cells(screen);
    // The fill colour equals the region's colour here, so filled pixels could not be told from
    // unfilled ones. The fill has to stop before it starts, once for a coloured region and once
    // for a transparent one.
    pxmoor::floodFill(screen, icon, 1, 1, 1);
    pxmoor::floodFill(screen, icon, 3, 1, -1);
    pxmoor::floodFill(screen, icon, 9, 9, 4);  // outside the icon: reads -1, writes nothing
    // Pixels count from 1, so column 0 is outside the icon on the low side.
    pxmoor::floodFill(screen, icon, 0, 1, 4);
    EXPECT_EQ(picture(icon), start);
    EXPECT_EQ(cells(screen), before);
}

TEST_F(PaintingGridTest, FillStaysInItsRegionAndDrawsOnlyTheFilledCells) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        int x, y, colour;
        std::vector<std::string> after;
    };
    // The fill spreads through the four sides of a pixel, not its corners. In the first case it
    // starts at (3,1) and takes the upper right block; the transparent pixel (2,3) touches (3,2)
    // at a corner alone and stays as it is.
    const Case cases[] = {
        {"diagonal gap",
         {"11..", "11..", "..22", "..22"},
         3,
         1,
         4,
         {"1144", "1144", "..22", "..22"}},
        {"diagonal chain of one colour",
         {"5...", ".5..", "..5.", "...5"},
         1,
         1,
         9,
         {"9...", ".5..", "..5.", "...5"}},
        {"winding path past a pocket it cannot reach",
         {".....7..", "7777.7.7", "...7...7", ".7.77777", ".7......"},
         1,
         1,
         14,
         {"EEEEE7EE", "7777E7E7", "...7EEE7", ".7.77777", ".7......"}},
        {"whole icon", {"...", "...", "..."}, 2, 2, 0, {"000", "000", "000"}},
        {"coloured region to transparent",
         {"33.3", "3..3", "3333"},
         4,
         3,
         -1,
         {"....", "....", "...."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pxmoor::GridExtentCleared fresh;  // each case draws its grid anew
        fillScreen(screen);
        Icon icon = makeIcon(IconKindVga, c.before);
        pxmoor::floodFill(screen, icon, c.x, c.y, c.colour);
        EXPECT_EQ(picture(icon), c.after);
        for (int y = 1; y <= icon.height(); ++y)
            for (int x = 1; x <= icon.width(); ++x) {
                // Cells should be drawn where the two pictures differ, and the rest must keep the
                // marker. This shows that the fill draws cell by cell and does not redraw the
                // grid.
                const bool filled =
                    c.before[y - 1][x - 1] != c.after[y - 1][x - 1] || (x == c.x && y == c.y);
                ASSERT_EQ(gridCell(x, y), filled ? normalCell(icon.pixel(x, y)) : Untouched)
                    << x << "," << y;
            }
    }
}

TEST_F(PaintingGridTest, FillOnMonochromeIconUsesTheStoredColour) {
    // Yellow is stored as black: a transparent region becomes black.
    Icon icon = makeIcon(IconKindMono, {"..0", ".00", "0.."});
    pxmoor::floodFill(screen, icon, 1, 1, 14);
    EXPECT_EQ(picture(icon), (std::vector<std::string>{"000", "000", "0.."}));

    // A black region filled with yellow stays black and nothing is drawn.
    fillScreen(screen);
    const std::vector<Cell> before = cells(screen);
    // The request for 14 has to be reduced to the stored 0 before it is compared with the region.
    // Compared as 14 it would differ from black, and the fill would run and draw.
    pxmoor::floodFill(screen, icon, 2, 2, 14);
    EXPECT_EQ(picture(icon), (std::vector<std::string>{"000", "000", "0.."}));
    EXPECT_EQ(cells(screen), before);

    // Filling black with transparent clears it.
    pxmoor::floodFill(screen, icon, 2, 2, -1);
    EXPECT_EQ(picture(icon), (std::vector<std::string>{"...", "...", "..."}));
    // Pixel (1,3) joins the black region through (1,2), so it is cleared and drawn. Pixel (2,3)
    // was transparent already and is not part of the region, so its cell keeps the marker.
    EXPECT_EQ(gridCell(1, 3), normalCell(-1));
    EXPECT_EQ(gridCell(2, 3), Untouched);
}

TEST_F(PaintingGridTest, FillOfALargeIconReachesEveryPixel) {
    // A comb of walls makes the region one long path through the icon.
    Icon icon = Icon::create(IconKindVga, 48, 30);
    // Even rows are walls with one gap, at column 48 for y = 2, column 1 for y = 4, and so on in
    // turn. The region winds through 15 open rows of 48 pixels and 15 gaps, 735 pixels in all.
    for (int y = 2; y <= 30; y += 2)
        for (int x = 1; x <= 48; ++x)
            if (x != ((y / 2) % 2 ? 48 : 1)) icon.setPixel(x, y, 8);
    pxmoor::floodFill(screen, icon, 1, 1, 12);
    for (int y = 1; y <= 30; ++y)
        for (int x = 1; x <= 48; ++x) {
            const int expected = y % 2 == 0 && x != ((y / 2) % 2 ? 48 : 1) ? 8 : 12;
            ASSERT_EQ(icon.pixel(x, y), expected) << x << "," << y;
        }
}

// A failed allocation must end the fill early without losing what was already done. With the
// second one failing, the start pixel is filled and drawn but (2,1) is not. The row needs four
// allocations, so asking the fifth to fail changes nothing and the fill completes.
TEST_F(PaintingGridTest, FillOutOfMemoryLeavesTheRestUnfilled) {
    // Each queued pixel is one guarded allocation: the start, then (2,1), then (3,1).
    struct Case {
        long failing;
        std::string after;
    } cases[] = {{1, "4..."}, {2, "4..."}, {3, "44.."}, {4, "444."}, {5, "4444"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        fillScreen(screen);
        dos::fault::reset();
        dos::fault::failAllocationNth(c.failing);
        Icon icon = makeIcon(IconKindVga, {"...."});
        pxmoor::floodFill(screen, icon, 1, 1, 4);
        // Case 5 never reaches its failing allocation, so the setting has to be cleared or it
        // would carry over into a later test.
        dos::fault::reset();
        EXPECT_EQ(picture(icon), std::vector<std::string>{c.after});
        // A pixel that could not be queued is neither filled nor drawn; the start pixel has
        // its colour either way but is drawn only once queued.
        for (int x = 2; x <= 4; ++x)
            EXPECT_EQ(gridCell(x, 1), c.after[size_t(x - 1)] == '4' ? normalCell(4) : Untouched)
                << x;
        EXPECT_EQ(gridCell(1, 1), c.failing == 1 ? Untouched : normalCell(4));
    }
}

// ---- Mirrors ----

TEST_F(PaintingGridTest, MirrorXReversesRowsAndTwiceRestores) {
    // With an odd width the middle column stays in place, and the second row swaps pixels around
    // transparent ones.
    Icon icon = makeIcon(IconKindVga, {"12345", "A.B.C"});
    pxmoor::mirrorX(screen, icon);
    EXPECT_EQ(picture(icon), (std::vector<std::string>{"54321", "C.B.A"}));
    expectGridShows(icon);
    pxmoor::mirrorX(screen, icon);
    EXPECT_EQ(picture(icon), (std::vector<std::string>{"12345", "A.B.C"}));

    Icon standard = patternIcon(48, 30);
    const std::vector<std::string> start = picture(standard);
    pxmoor::mirrorX(screen, standard);
    // Without this check a mirror that did nothing would pass, since the picture would also be
    // unchanged after two calls.
    EXPECT_NE(picture(standard), start);
    pxmoor::mirrorX(screen, standard);
    EXPECT_EQ(picture(standard), start);
    expectGridShows(standard);
}

TEST_F(PaintingGridTest, MirrorYReversesColumnsAndTwiceRestores) {
    // Rows trade places from top to bottom while each keeps its own order; with three rows the
    // middle one stays.
    Icon icon = makeIcon(IconKindVga, {"12", "3.", "45"});
    pxmoor::mirrorY(screen, icon);
    EXPECT_EQ(picture(icon), (std::vector<std::string>{"45", "3.", "12"}));
    expectGridShows(icon);
    pxmoor::mirrorY(screen, icon);
    EXPECT_EQ(picture(icon), (std::vector<std::string>{"12", "3.", "45"}));

    Icon standard = patternIcon(48, 30);
    const std::vector<std::string> start = picture(standard);
    pxmoor::mirrorY(screen, standard);
    EXPECT_NE(picture(standard), start);
    pxmoor::mirrorY(screen, standard);
    EXPECT_EQ(picture(standard), start);
}

// ---- Move mode ----

TEST_F(PaintingGridTest, MoveModeShiftsWithWrapAroundAndShowsItsMessage) {
    struct Case {
        keyCode key;
        std::vector<std::string> after;
    };
    // The pixels all differ, the transparent one included, so each direction gives its own result.
    // Left turns "123" into "231": the column pushed out on one side comes back on the other.
    const std::vector<std::string> start = {"123", "45.", "678"};
    const Case cases[] = {
        {dos::KeyLeft, {"231", "5.4", "786"}},
        {dos::KeyRight, {"312", ".45", "867"}},
        {dos::KeyUp, {"45.", "678", "123"}},
        {dos::KeyDown, {"678", "123", "45."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        fillScreen(screen);
        Icon icon = makeIcon(IconKindVga, start);
        WatchingKeyboard keys(screen, {c.key, dos::KeyReturn});
        PainterIo console{screen, keys};
        pxmoor::moveMode(console, icon);
        EXPECT_EQ(picture(icon), c.after);
        expectGridShows(icon);
        // One read for the cursor key and one for Return; the message must already be on the row
        // at the first.
        ASSERT_EQ(keys.promptRows.size(), 2u);
        const std::string message = "Move-Mode: Use cursor-keys to move picture, Return to exit";
        // Index 0 of the row text is column 1, so the prompt is compared from column 2 onwards.
        EXPECT_EQ(keys.promptRows[0].substr(1, message.size()), message);
        EXPECT_EQ(keys.promptStarts[0], (Cell{'M', 0, 7}));
        // The row is blank when move mode ends.
        EXPECT_EQ(screen.rowText(pxmoor::promptRow).substr(1, 77), std::string(77, ' '));
        // Column 78 is the last of the 77 blanked ones. Its background shows that the blanks were
        // written in the prompt's colours up to the end.
        EXPECT_EQ(screen.cell(78, pxmoor::promptRow).bg, 7);
    }
}

TEST_F(PaintingGridTest, MoveModeFullTurnsRestoreThePicture) {
    struct Case {
        keyCode key;
        int presses;
    };
    const Case cases[] = {
        {dos::KeyLeft, 48}, {dos::KeyRight, 48}, {dos::KeyUp, 30}, {dos::KeyDown, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Icon icon = patternIcon(48, 30);
        const std::vector<std::string> start = picture(icon);
        // One press short of a full turn: 47 steps left on 48 columns equal one step right, so the
        // picture must still differ. The second call adds the last press, which also shows that
        // the shift is kept in the icon between calls.
        std::vector<keyCode> script(std::size_t(c.presses - 1), c.key);
        dos::ScriptedKeyboard keys(script);
        PainterIo console{screen, keys};
        pxmoor::moveMode(console, icon);  // ended by the Esc after the script
        EXPECT_NE(picture(icon), start);
        keys.push(c.key);
        keys.push(dos::KeyReturn);
        pxmoor::moveMode(console, icon);
        EXPECT_EQ(picture(icon), start);
        expectGridShows(icon);
    }
}

TEST_F(PaintingGridTest, MoveModeIgnoresEveryOtherKeyAndEndsAtEsc) {
    Icon icon = patternIcon(48, 30);
    const std::vector<std::string> start = picture(icon);
    pxmoor::redrawGrid(screen, icon);
    const std::vector<Cell> before = cells(screen);
    dos::ScriptedKeyboard keys({dos::KeyHome, dos::KeyPgUp, dos::KeyEnd, dos::KeyPgDn, 'x',
                                dos::KeyAltF, dos::KeySpace, dos::KeyEsc, dos::KeyLeft});
    PainterIo console{screen, keys};
    pxmoor::moveMode(console, icon);
    EXPECT_EQ(picture(icon), start);
    EXPECT_EQ(keys.remaining(), 1u);  // the Left after Esc is left for the command loop
    // Shows that the scripted Esc ended the mode, and not the Esc that the keyboard supplies once
    // its keys run out.
    EXPECT_EQ(keys.readsPastEnd(), 0u);
    std::vector<Cell> after = cells(screen);
    // Only the prompt row was written (message, then blanked).
    for (int r = 1; r <= 50; ++r)
        for (int c = 1; c <= 80; ++c) {
            // Column 1 of the prompt row is still compared, because the prompt must leave it
            // alone.
            if (r == pxmoor::promptRow && c >= 2) continue;
            ASSERT_EQ(after[std::size_t((r - 1) * 80 + c - 1)],
                      before[std::size_t((r - 1) * 80 + c - 1)])
                << c << "," << r;
        }
}

// ---- Adjust to the standard size ----

TEST_F(PaintingGridTest, AdjustAsksNothingForStandardSizesAndUnknownKinds) {
    struct Case {
        std::uint8_t kind;
        int w, h;
    };
    // The standard height depends on the kind, 14 rows for CGA and 30 for VGA and monochrome. Kind
    // 0x20 has no standard size, so its 32 x 32 icon is left as it is.
    const Case cases[] = {
        {IconKindVga, 48, 30}, {IconKindMono, 48, 30}, {IconKindCga, 48, 14}, {0x20, 32, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        fillScreen(screen);
        Icon icon = filledIcon(c.kind, c.w, c.h, 0);
        const std::vector<Cell> before = cells(screen);
        // The waiting 'y' would agree to a change if the question were asked, so a key still
        // unread proves that it was not.
        dos::ScriptedKeyboard keys({'y'});
        PainterIo console{screen, keys};
        pxmoor::adjustToStandardSize(console, icon);
        EXPECT_EQ(keys.remaining(), 1u);
        EXPECT_EQ(icon.width(), c.w);
        EXPECT_EQ(icon.height(), c.h);
        EXPECT_EQ(cells(screen), before);
    }
}

TEST_F(PaintingGridTest, AdjustOfA32By32IconKeepsItsTopLeftCorner) {
    Icon icon = patternIcon(32, 32);
    // Adjusting changes the icon in place, so a copy is needed to compare the pixels with
    // afterwards.
    const Icon old = icon;
    // Records the extent 32 x 32; without it the adjustment would not know that rows 31 and 32
    // need blanking.
    pxmoor::redrawGrid(screen, icon);
    WatchingKeyboard keys(screen, {'y'});
    PainterIo console{screen, keys};
    pxmoor::adjustToStandardSize(console, icon);
    ASSERT_EQ(keys.promptRows.size(), 1u);
    const std::string question = "Adjust icon to standard-size (Y/N)? ";
    EXPECT_EQ(keys.promptRows[0].substr(1, question.size()), question);
    EXPECT_EQ(icon.kind(), IconKindVga);
    EXPECT_EQ(icon.width(), 48);
    EXPECT_EQ(icon.height(), 30);
    // The header's size must follow the new size as well.
    EXPECT_EQ(icon.headerWidth(), 48);
    EXPECT_EQ(icon.headerHeight(), 30);
    for (int y = 1; y <= 30; ++y)
        for (int x = 1; x <= 48; ++x)
            ASSERT_EQ(icon.pixel(x, y), x <= 32 ? old.pixel(x, y) : -1) << x << "," << y;
    // The new icon is on the grid, and the old rows 31 and 32 are blanked.
    expectGridShows(icon);
    for (int x = 1; x <= 32; ++x) {
        EXPECT_EQ(gridCell(x, 31), BlankCell);
        EXPECT_EQ(gridCell(x, 32), BlankCell);
    }
    // Right of the old icon and below the new one, so neither blanking nor drawing may reach it.
    EXPECT_EQ(gridCell(33, 31), Untouched);
}

TEST_F(PaintingGridTest, AdjustAnswersAndOtherKinds) {
    struct Case {
        const char* name;
        std::uint8_t kind;
        int w, h;
        keyCode answer;
        int newW, newH;
    };
    // Sizes can shrink one way and grow the other: the 60 x 20 monochrome icon loses columns 49 to
    // 60 and gains rows 21 to 30, which must be transparent.
    const Case cases[] = {
        {"no keeps the icon", IconKindVga, 32, 32, 'n', 32, 32},
        {"Esc keeps the icon", IconKindVga, 32, 32, dos::KeyEsc, 32, 32},
        {"J is yes", IconKindVga, 32, 32, 'J', 48, 30},
        {"CGA shrinks to 14 rows", IconKindCga, 48, 30, 'y', 48, 14},
        {"monochrome loses its right columns", IconKindMono, 60, 20, 'Y', 48, 30},
        {"VGA of the CGA size grows", IconKindVga, 48, 14, 'j', 48, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pxmoor::GridExtentCleared fresh;  // each case draws its grid anew
        fillScreen(screen);
        Icon icon =
            makeIcon(c.kind, std::vector<std::string>(std::size_t(c.h), std::string(c.w, '0')));
        pxmoor::redrawGrid(screen, icon);
        dos::ScriptedKeyboard keys({c.answer});
        PainterIo console{screen, keys};
        pxmoor::adjustToStandardSize(console, icon);
        // The single key was used up, so the question was asked even where the answer keeps the
        // icon.
        EXPECT_EQ(keys.remaining(), 0u);
        EXPECT_EQ(icon.kind(), c.kind);
        ASSERT_EQ(icon.width(), c.newW);
        ASSERT_EQ(icon.height(), c.newH);
        for (int y = 1; y <= c.newH; ++y)
            for (int x = 1; x <= c.newW; ++x)
                ASSERT_EQ(icon.pixel(x, y), x <= c.w && y <= c.h ? 0 : -1) << x << "," << y;
        expectGridShows(icon);
        // Looks at the cells the old icon covered and the new one does not, such as rows 15 to 30
        // of the CGA case. Where the icon was kept or only grew, no cell qualifies.
        for (int y = 1; y <= c.h; ++y)
            for (int x = 1; x <= c.w; ++x)
                if (x > c.newW || y > c.newH) {
                    ASSERT_EQ(gridCell(x, y), BlankCell) << x << "," << y;
                }
    }
}

}  // namespace
