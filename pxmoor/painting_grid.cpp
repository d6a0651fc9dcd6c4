#include "pxmoor/painting_grid.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "dos/memory.h"
#include "pxmoor/messages.h"

namespace pxmoor {

namespace {

constexpr std::uint8_t CharFullBlock = 219;
constexpr std::uint8_t CharMiddleDot = 250;
constexpr std::uint8_t CharSpace = ' ';
constexpr int ColourBlack = dos::colour::Black;
constexpr int ColourLightGray = dos::colour::LightGray;
constexpr int StandardWidth = 48;

// The extent of the last redraw; it exists once for the program.
GridExtent extent;

// How many pixel columns (rows) of the grid fit on the screen, at most `count`.
int visibleColumns(const dos::Screen& screen, int count) {
    return std::clamp(screen.columns() - GridColumnOffset, 0, count);
}
int visibleRows(const dos::Screen& screen, int count) {
    return std::clamp(screen.rows() - GridRowOffset, 0, count);
}

// One pending pixel of a flood fill.
struct FillNode {
    std::uint16_t x;
    std::uint16_t y;
};

// Adds a node to a generation; false when memory ran out, and then the caller leaves that
// pixel unfilled.
bool addNode(std::vector<FillNode>& generation, int x, int y) {
    if (!dos::tryResize(generation, generation.size() + 1)) return false;
    generation.back() = {std::uint16_t(x), std::uint16_t(y)};
    return true;
}

void exchangePixels(Icon& icon, int x1, int y1, int x2, int y2) {
    const int first = icon.pixel(x1, y1);
    icon.setPixel(x1, y1, icon.pixel(x2, y2));
    icon.setPixel(x2, y2, first);
}

// The four moves of move mode: one pixel, what leaves one edge comes back at the other.
void rotateUp(Icon& icon) {
    const int w = icon.width(), h = icon.height();
    for (int x = 1; x <= w; ++x) {
        const int saved = icon.pixel(x, 1);
        for (int y = 1; y < h; ++y) icon.setPixel(x, y, icon.pixel(x, y + 1));
        icon.setPixel(x, h, saved);
    }
}

void rotateDown(Icon& icon) {
    const int w = icon.width(), h = icon.height();
    for (int x = 1; x <= w; ++x) {
        const int saved = icon.pixel(x, h);
        for (int y = h; y >= 2; --y) icon.setPixel(x, y, icon.pixel(x, y - 1));
        icon.setPixel(x, 1, saved);
    }
}

void rotateLeft(Icon& icon) {
    const int w = icon.width(), h = icon.height();
    for (int y = 1; y <= h; ++y) {
        const int saved = icon.pixel(1, y);
        for (int x = 1; x < w; ++x) icon.setPixel(x, y, icon.pixel(x + 1, y));
        icon.setPixel(w, y, saved);
    }
}

void rotateRight(Icon& icon) {
    const int w = icon.width(), h = icon.height();
    for (int y = 1; y <= h; ++y) {
        const int saved = icon.pixel(w, y);
        for (int x = w; x >= 2; --x) icon.setPixel(x, y, icon.pixel(x - 1, y));
        icon.setPixel(1, y, saved);
    }
}

// The standard height of an icon kind, or 0 for a kind without a standard size.
int standardHeight(std::uint8_t kind) {
    switch (kind) {
        case IconKindVga:
        case IconKindMono:
            return 30;
        case IconKindCga:
            return 14;
        default:
            return 0;
    }
}

}  // namespace

GridExtent gridExtent() {
    return extent;
}

void resetGridExtent() {
    extent = GridExtent{};
}

void drawCell(dos::Screen& screen, const Icon& icon, int x, int y, CellMode mode) {
    const int column = x + GridColumnOffset;
    const int row = y + GridRowOffset;
    // The grid is clipped: a cell beyond the screen's edges is not drawn at all (moving
    // there would be ignored and the character would land elsewhere).
    if (column < 1 || row < 1 || column > screen.columns() || row > screen.rows()) return;
    screen.moveTo(column, row);
    if (mode == CellBlank) {
        screen.setTextColour(ColourBlack);
        screen.setBackground(ColourLightGray);
        screen.putChar(CharSpace);
        return;
    }
    const int p = icon.pixel(x, y);
    if (p == Transparent) {
        screen.setTextColour(ColourBlack);
        screen.setBackground(ColourLightGray);
        screen.putChar(CharMiddleDot);
    } else {
        // Light gray would vanish on the light gray of the screen, so it is shown on black.
        screen.setBackground(p == ColourLightGray ? ColourBlack : ColourLightGray);
        screen.setTextColour(p);
        screen.putChar(mode == CellNormal ? CharFullBlock : CharSpace);
    }
    if (mode == CellCursor) screen.moveTo(column, row);
}

void redrawGrid(dos::Screen& screen, const Icon& icon) {
    const int w = icon.width(), h = icon.height();
    const int prevW = extent.prevW, prevH = extent.prevH;
    // Only the part of both extents that lies on the screen is visited.
    const int drawW = visibleColumns(screen, w);
    const int blankW = visibleColumns(screen, prevW);
    for (int y = 1; y <= visibleRows(screen, h); ++y) {
        for (int x = 1; x <= drawW; ++x) drawCell(screen, icon, x, y, CellNormal);
        if (y <= prevH)
            for (int x = w + 1; x <= blankW; ++x) drawCell(screen, icon, x, y, CellBlank);
    }
    for (int y = h + 1; y <= visibleRows(screen, prevH); ++y)
        for (int x = 1; x <= blankW; ++x) drawCell(screen, icon, x, y, CellBlank);
    extent.prevW = w;
    extent.prevH = h;
}

void invertPoint(Icon& icon, int x, int y, int colour) {
    icon.setPixel(x, y, icon.pixel(x, y) == colour ? Transparent : colour);
}

void eraseIcon(Icon& icon) {
    const int w = icon.width(), h = icon.height();
    for (int y = 1; y <= h; ++y)
        for (int x = 1; x <= w; ++x) icon.setPixel(x, y, Transparent);
}

void floodFill(dos::Screen& screen, Icon& icon, int x, int y, int colour) {
    const int oldColour = icon.pixel(x, y);
    icon.setPixel(x, y, colour);
    // The colour as the bitmap stores it: a monochrome icon keeps every colour as black.
    const int newColour = icon.pixel(x, y);
    if (oldColour == newColour) return;  // also a start outside the icon

    const int w = icon.width(), h = icon.height();
    // Two generations: the pixels being examined and the ones they reached. Every pixel
    // takes the new colour as it is queued, so none is queued twice.
    std::vector<FillNode> current;
    std::vector<FillNode> pending;
    if (addNode(pending, x, y)) {
        icon.setPixel(x, y, newColour);
        drawCell(screen, icon, x, y, CellNormal);
    }
    auto take = [&](int nx, int ny) {
        if (nx < 1 || ny < 1 || nx > w || ny > h || icon.pixel(nx, ny) != oldColour) return;
        if (!addNode(pending, nx, ny)) return;
        icon.setPixel(nx, ny, newColour);
        drawCell(screen, icon, nx, ny, CellNormal);
    };
    while (!pending.empty()) {
        std::swap(current, pending);
        pending.clear();
        // The most recently queued pixel of a generation is examined first.
        for (auto node = current.rbegin(); node != current.rend(); ++node) {
            const int nx = node->x, ny = node->y;
            take(nx, ny + 1);
            take(nx, ny - 1);
            take(nx + 1, ny);
            take(nx - 1, ny);
        }
        current.clear();
    }
}

void mirrorX(dos::Screen& screen, Icon& icon) {
    const int w = icon.width(), h = icon.height();
    for (int y = 1; y <= h; ++y)
        for (int x = 1; x <= w / 2; ++x) exchangePixels(icon, x, y, w + 1 - x, y);
    redrawGrid(screen, icon);
}

void mirrorY(dos::Screen& screen, Icon& icon) {
    const int w = icon.width(), h = icon.height();
    for (int x = 1; x <= w; ++x)
        for (int y = 1; y <= h / 2; ++y) exchangePixels(icon, x, y, x, h + 1 - y);
    redrawGrid(screen, icon);
}

void moveMode(PainterIo& console, Icon& icon) {
    showMessage(console, messages::MoveMode);
    for (;;) {
        const keyCode key = readKey(console);
        if (key == dos::KeyReturn || key == dos::KeyEsc) break;
        switch (key) {
            case dos::KeyUp:
                rotateUp(icon);
                break;
            case dos::KeyDown:
                rotateDown(icon);
                break;
            case dos::KeyLeft:
                rotateLeft(icon);
                break;
            case dos::KeyRight:
                rotateRight(icon);
                break;
            default:
                continue;  // every other key, the diagonal ones too, does nothing
        }
        redrawGrid(console.screen, icon);
    }
    clearPromptLine(console);
}

void adjustToStandardSize(PainterIo& console, Icon& icon) {
    const int h = standardHeight(icon.kind());
    if (h == 0) return;
    if (icon.width() == StandardWidth && icon.height() == h) return;
    if (!askYesNo(console, messages::AskAdjust)) return;
    // The picture keeps its top-left corner: cut on the right and at the bottom, or padded
    // there with transparent pixels.
    Icon adjusted = Icon::create(icon.kind(), StandardWidth, std::uint16_t(h));
    const int keepW = std::min<int>(icon.width(), StandardWidth);
    const int keepH = std::min<int>(icon.height(), h);
    for (int x = 1; x <= keepW; ++x)
        for (int y = 1; y <= keepH; ++y) adjusted.setPixel(x, y, icon.pixel(x, y));
    icon = std::move(adjusted);
    redrawGrid(console.screen, icon);
}

}  // namespace pxmoor
