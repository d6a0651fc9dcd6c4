/*
 * Keeps a text screen as a row-by-row grid of cells, with one cursor and one pair of current
 * colours for all output. write() hands each byte to putChar(), which stores it, reports it
 * through cellChanged() and advances the cursor. After the last cell, full_ blocks output until a
 * valid move, a clear or a resize.
 */
#include "dos/screen.h"

#include <algorithm>

namespace dos {

MemoryScreen::MemoryScreen(int columns, int rows) : columns_(0), rows_(0) {
    resize(columns, rows);
}

void MemoryScreen::resize(int columns, int rows) {
    // The grid needs at least one cell, because putChar() indexes it at the cursor without a
    // check.
    columns_ = std::max(columns, 1);
    rows_ = std::max(rows, 1);
    cells_.assign(std::size_t(columns_) * std::size_t(rows_), Cell{});
    column_ = row_ = 1;
    full_ = false;
}

void MemoryScreen::moveTo(int column, int row) {
    if (column < 1 || column > columns_ || row < 1 || row > rows_) return;
    column_ = column;
    row_ = row;
    full_ = false;
}

void MemoryScreen::putChar(std::uint8_t ch) {
    if (full_) return;
    // Positions start at 1, the vector at 0: column 3, row 2 of 80 columns is index 82.
    Cell& c = cells_[std::size_t(row_ - 1) * std::size_t(columns_) + std::size_t(column_ - 1)];
    c = Cell{ch, fg_, bg_};
    cellChanged(column_, row_, c);
    if (column_ < columns_) {
        ++column_;
    } else if (row_ < rows_) {
        column_ = 1;
        ++row_;
    } else {
        full_ = true;  // the cursor stays on the last cell; nothing scrolls
    }
}

void MemoryScreen::write(std::string_view text) {
    for (char ch : text) putChar(std::uint8_t(ch));
}

void MemoryScreen::clearScreen() {
    for (int r = 1; r <= rows_; ++r)
        for (int c = 1; c <= columns_; ++c) {
            Cell& cell = cells_[std::size_t(r - 1) * std::size_t(columns_) + std::size_t(c - 1)];
            cell = Cell{' ', fg_, bg_};
            cellChanged(c, r, cell);
        }
    column_ = row_ = 1;
    full_ = false;
}

bool MemoryScreen::enterPainterMode(std::string& /*message*/) {
    painterMode_ = true;
    // clearScreen() fills with the current colours, so these are set first.
    fg_ = 7;
    bg_ = 0;
    clearScreen();
    return true;
}

void MemoryScreen::leavePainterMode() {
    // Without this check a repeated call would wipe whatever was drawn since.
    if (!painterMode_) return;
    painterMode_ = false;
    shape_ = CursorShape::Underline;
    fg_ = 7;
    bg_ = 0;
    clearScreen();
}

Cell MemoryScreen::cell(int column, int row) const {
    if (column < 1 || column > columns_ || row < 1 || row > rows_) return Cell{};
    return cells_[std::size_t(row - 1) * std::size_t(columns_) + std::size_t(column - 1)];
}

std::string MemoryScreen::rowText(int row) const {
    std::string out;
    if (row < 1 || row > rows_) return out;
    out.reserve(std::size_t(columns_));
    for (int c = 1; c <= columns_; ++c) out += char(cell(c, row).ch);
    return out;
}

}  // namespace dos
