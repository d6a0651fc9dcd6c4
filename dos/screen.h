// The colour text screen: positioned output of code page 437 characters in 16 text colours on
// 8 backgrounds, with a cursor. MemoryScreen keeps the cells in memory (the screen tests
// read); TerminalScreen (screen_curses.h) shows the same cells on a real terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// Text colours 0-7: black, blue, green, cyan, red, magenta, brown, lightgray; 8-15 are
// their bright forms (darkgray ... white). Backgrounds are 0-7.
namespace colour {
enum TextColour : int {
    Black = 0,
    Blue = 1,
    Green = 2,
    Cyan = 3,
    Red = 4,
    Magenta = 5,
    Brown = 6,
    LightGray = 7,
    DarkGray = 8,
    LightBlue = 9,
    LightGreen = 10,
    LightCyan = 11,
    LightRed = 12,
    LightMagenta = 13,
    Yellow = 14,
    White = 15,
};
}  // namespace colour

enum class CursorShape { Underline, Block };

// One character cell.
struct Cell {
    std::uint8_t ch = ' ';                // code page 437 character
    std::uint8_t fg = colour::LightGray;  // text colour 0-15
    std::uint8_t bg = colour::Black;      // background 0-7
    bool operator==(const Cell&) const = default;
};

class Screen {
  public:
    virtual ~Screen() = default;

    // The size in character cells; columns and rows are numbered from 1.
    virtual int columns() const = 0;
    virtual int rows() const = 0;

    // Puts the cursor at (column, row); a position outside the screen is ignored and leaves
    // the cursor where it was.
    virtual void moveTo(int column, int row) = 0;
    virtual int cursorColumn() const = 0;
    virtual int cursorRow() const = 0;

    // Colours for the output that follows: text colour 0-15, background 0-7 (higher bits are
    // dropped).
    virtual void setTextColour(int colour) = 0;
    virtual void setBackground(int colour) = 0;
    virtual int textColour() const = 0;
    virtual int background() const = 0;

    // Writes code page 437 text at the cursor, every byte one glyph (no control characters
    // are interpreted). The cursor advances; past the last column it goes on at column 1 of
    // the next row, and what would go past the last cell of the screen is dropped.
    virtual void write(std::string_view text) = 0;
    virtual void putChar(std::uint8_t ch) = 0;

    // Fills the whole screen with blanks in the current colours; the cursor goes to (1, 1).
    virtual void clearScreen() = 0;

    virtual void setCursorShape(CursorShape shape) = 0;
    virtual CursorShape cursorShape() const = 0;

    // Enters the painter's full-screen mode: the screen is cleared (lightgray on black, the
    // cursor at (1, 1)). False when the screen cannot be used, with the reason in `message`
    // (for a terminal that is too small, the size needed and the size found).
    [[nodiscard]] virtual bool enterPainterMode(std::string& message) = 0;
    // Leaves it: the terminal is back as it was (normal cursor). Harmless when not entered.
    virtual void leavePainterMode() = 0;
    virtual bool inPainterMode() const = 0;

    // Makes what was drawn visible. The terminal keyboard calls it before it waits for each
    // key, so drawing code never needs to.
    virtual void refresh() = 0;
};

// The screen as a grid of cells in memory. Starts 80 x 50, lightgray on black.
class MemoryScreen : public Screen {
  public:
    explicit MemoryScreen(int columns = 80, int rows = 50);

    int columns() const override { return columns_; }
    int rows() const override { return rows_; }
    void moveTo(int column, int row) override;
    int cursorColumn() const override { return column_; }
    int cursorRow() const override { return row_; }
    void setTextColour(int colour) override { fg_ = std::uint8_t(colour & 15); }
    void setBackground(int colour) override { bg_ = std::uint8_t(colour & 7); }
    int textColour() const override { return fg_; }
    int background() const override { return bg_; }
    void write(std::string_view text) override;
    void putChar(std::uint8_t ch) override;
    void clearScreen() override;
    void setCursorShape(CursorShape shape) override { shape_ = shape; }
    CursorShape cursorShape() const override { return shape_; }
    [[nodiscard]] bool enterPainterMode(std::string& message) override;
    void leavePainterMode() override;
    bool inPainterMode() const override { return painterMode_; }
    void refresh() override { ++refreshCount_; }

    // For tests and for repainting: the cell at (column, row), 1-based; a default cell for
    // a position outside the screen.
    Cell cell(int column, int row) const;
    // The characters of one row, every cell one byte (code page 437).
    std::string rowText(int row) const;
    // How often refresh() was called.
    long refreshCount() const { return refreshCount_; }

  protected:
    // Called after a cell changed; a backend that shows the cells elsewhere draws it there.
    virtual void cellChanged(int /*column*/, int /*row*/, const Cell& /*cell*/) {}
    // Gives the grid a new size, all cells blank (lightgray on black), cursor at (1, 1).
    void resize(int columns, int rows);
    void setPainterMode(bool on) { painterMode_ = on; }

  private:
    int columns_;
    int rows_;
    std::vector<Cell> cells_;  // row by row
    int column_ = 1;           // cursor, 1-based
    int row_ = 1;
    std::uint8_t fg_ = colour::LightGray;
    std::uint8_t bg_ = colour::Black;
    CursorShape shape_ = CursorShape::Underline;
    bool painterMode_ = false;
    bool full_ = false;  // the last cell was written: further output is dropped
    long refreshCount_ = 0;
};

}  // namespace dos
