// The painting grid: the icon enlarged on the screen, one character cell per pixel (pixel
// (x, y) at column x + 1, row y + 4), and the whole-picture editing operations. Cells that
// would lie outside the screen are not drawn.
#pragma once

#include "dos/screen.h"
#include "pxmoor/icon.h"
#include "pxmoor/prompt_line.h"

namespace pxmoor {

// How drawCell shows a cell.
enum CellMode : int {
    CellNormal = 0,  // the pixel
    CellCursor = 1,  // the cursor on the pixel; the screen cursor is left on the cell
    CellBlank = -1,  // a cell that holds no pixel
};

// Where the grid starts: pixel (x, y) is shown at column x + GridColumnOffset, row
// y + GridRowOffset.
inline constexpr int GridColumnOffset = 1;
inline constexpr int GridRowOffset = 4;

// Width and height of the icon drawn by the last redrawGrid (0 x 0 at program start). The
// next redraw blanks what this extent held beyond the new icon.
struct GridExtent {
    int prevW = 0;
    int prevH = 0;
};

GridExtent gridExtent();
// Forgets the extent (back to 0 x 0), as at program start; for tests.
void resetGridExtent();
// For tests: the extent is forgotten when the guard is made and again when it ends, so no
// test sees the extent another one left.
struct GridExtentCleared {
    GridExtentCleared() { resetGridExtent(); }
    ~GridExtentCleared() { resetGridExtent(); }
    GridExtentCleared(const GridExtentCleared&) = delete;
    GridExtentCleared& operator=(const GridExtentCleared&) = delete;
};

// Draws one cell. The pixel's colour on light gray as a full block (lightgray on black);
// a transparent pixel is a middle dot, black on light gray; the cursor is a blank in the
// pixel's colours.
void drawCell(dos::Screen& screen, const Icon& icon, int x, int y, CellMode mode);

// Draws every pixel and blanks the cells the previous extent held beyond this icon.
void redrawGrid(dos::Screen& screen, const Icon& icon);

// The pixel becomes `colour`, or transparent when it already reads as `colour`. Draws
// nothing: the caller draws the cursor cell again.
void invertPoint(Icon& icon, int x, int y, int colour);

// Makes every pixel transparent. Draws nothing: the caller redraws the grid.
void eraseIcon(Icon& icon);

// Fills the 4-connected region of the start pixel's colour with `colour` (as the bitmap
// stores it), outward generation by generation, drawing each cell as it is filled. Does
// nothing (and draws nothing) when the stored colour would not change.
void floodFill(dos::Screen& screen, Icon& icon, int x, int y, int colour);

// Reverses every row, then redraws.
void mirrorX(dos::Screen& screen, Icon& icon);
// Reverses every column, then redraws.
void mirrorY(dos::Screen& screen, Icon& icon);

// Moves the picture by one pixel per arrow key, with wrap-around, until Return or Esc;
// every other key is ignored. Shows its message on the prompt line while it runs and
// leaves the row blank.
void moveMode(PainterIo& console, Icon& icon);

// When the icon's kind has a standard size (48 x 30 for VGA and monochrome, 48 x 14 for
// CGA) and the icon has another, asks "Adjust icon to standard-size"; yes replaces `icon`
// by one of the standard size holding the old picture from its top-left corner (cut or
// padded with transparent pixels) and redraws.
void adjustToStandardSize(PainterIo& console, Icon& icon);

}  // namespace pxmoor
