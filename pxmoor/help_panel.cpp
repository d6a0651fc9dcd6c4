/*
 * Writes the painter's fixed texts and its three status rows straight to a dos::Screen at absolute
 * positions. Each piece of text first goes through at(), which sets cursor and colours, so the
 * drawing functions keep no state here and can run in any order. Nothing is cleared beforehand: a
 * status row replaces its older text only through the padding added to the new one.
 */
#include "pxmoor/help_panel.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "dos/path.h"
#include "pxmoor/colour_table.h"

namespace pxmoor {

// The extern declarations in the header give these constants external linkage; a namespace-scope
// const without one would be local to this file.
const std::string_view authorNotice = "written by the geostools team";
const std::string_view distributionNotice =
    "Free software: copy it and give it away, but do not sell it.";
// A \x escape takes in every hex digit after it, so the character following \xE1 must not be one;
// here it is a space.
const std::string_view endNotice =
    "Pixmoor for PC-GEOS-Icons v0.4\xE1 - the icon painter of the geostools.\n"
    "Written by the geostools team. Free software: copy it and give it away,\n"
    "but do not sell it. Each save keeps the previous file beside it as a .bak backup.\n";

namespace {

constexpr int PanelBackground = dos::colour::LightGray;
constexpr int TitleColour = dos::colour::White;
constexpr int AuthorColour = dos::colour::Red;
constexpr int DistributionColour = dos::colour::LightGreen;
constexpr int KeysColour = dos::colour::LightGreen;
constexpr int ListColour = dos::colour::Yellow;
constexpr int StatusColour = dos::colour::LightCyan;
constexpr int ColourRowColour = dos::colour::White;
constexpr int TransparentSample = 249;
constexpr int BlockSample = 219;
// The layout is made for 80 columns, whatever the terminal's width.
constexpr int LayoutColumns = 80;

struct KeyEntry {
    int row;
    std::string_view description;
    std::string_view key;
};

// Rows are absolute, so a gap in the numbers (11) leaves a blank line. Row 18 is the last one free
// for keys with a blank line before the legend, which starts at row 20.
constexpr KeyEntry keyList[] = {
    {6, "load icon", "L"},         {7, "save icon", "S"},      {8, "erase icon", "X"},
    {9, "new icontype", "I"},      {10, "exit", "Esc"},        {12, "invert point", "Space"},
    {13, "pen up/down", "Return"}, {14, "fill area", "Alt-F"}, {15, "mirror X", "Alt-X"},
    {16, "mirror Y", "Alt-Y"},     {17, "move icon", "Alt-M"}, {18, "resize to standard", "Alt-R"},
};

// The text right-aligned in `width` columns, as "%<width>s" prints it.
std::string rightAligned(std::string_view text, std::size_t width) {
    std::string out;
    if (text.size() < width) out.assign(width - text.size(), ' ');
    out += text;
    return out;
}

std::string leftAligned(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

void at(dos::Screen& s, int column, int row, int colour) {
    s.moveTo(column, row);
    s.setTextColour(colour);
    s.setBackground(PanelBackground);
}

}  // namespace

void drawHelpPanel(dos::Screen& s) {
    at(s, 2, 2, TitleColour);
    s.write("Pixmoor for PC-GEOS-Icons v0.4\xE1");
    at(s, 50, 2, AuthorColour);
    s.write(rightAligned(authorNotice, 30));
    at(s, 2, 3, DistributionColour);
    s.write(distributionNotice);
    at(s, PanelColumn, 5, KeysColour);
    s.write("Keys:");
    for (const KeyEntry& e : keyList) {
        at(s, PanelColumn, e.row, ListColour);
        s.write(rightAligned(e.description, 20) + ": " + std::string(e.key));
    }
    // Colour -1 is the transparent one, hence the index c + 1 into the tables. The 17 entries fill
    // rows 20 to 36, ending just above FileRow.
    for (int c = -1; c <= 15; ++c) {
        at(s, PanelColumn, c + 21, ListColour);
        s.write(rightAligned(colourNames[std::size_t(c + 1)], 20) + ": " +
                colourKeys[std::size_t(c + 1)] + " ");
        // Only the sample takes this colour; at() restores the list colour for the next entry.
        s.setTextColour(c < 0 ? dos::colour::Black : c);
        s.putChar(std::uint8_t(c < 0 ? TransparentSample : BlockSample));
    }
}

void drawFileRow(dos::Screen& s, const std::string& dosName) {
    constexpr std::string_view label = "Actual file: ";
    // Converted before it is measured, since the length that must fit is that of the text shown.
    const std::string name = dos::displayName(dosName);
    // Padded to the end of the row rather than to 60 columns, so that a shorter name also
    // covers the rest of a longer one.
    const std::size_t room = std::size_t(LayoutColumns - StatusColumn + 1) - label.size();
    std::string shown;
    if (name.size() <= room) {
        shown = leftAligned(name, room);
    } else {
        shown = "...";
        // With the 13-character label room is 66, so 63 characters follow the dots: a name of 70
        // loses its first 7.
        shown += name.substr(name.size() - (room - 3));
    }
    at(s, StatusColumn, FileRow, StatusColour);
    s.write(std::string(label) + shown);
}

void drawTokenRow(dos::Screen& s, const geosfmt::GeosToken& token) {
    // Padded to the end of the row, so that a shorter token covers all of a longer one.
    at(s, StatusColumn, TokenRow, StatusColour);
    s.write(leftAligned("Icon-name: " + token.text() + "    ",
                        std::size_t(LayoutColumns - StatusColumn + 1)));
}

void drawColourRow(dos::Screen& s, int colour, bool penDown) {
    // Out-of-range colours are drawn as the nearest valid one: -5 gives index 0, 20 gives index
    // 16.
    std::size_t index = std::size_t(std::clamp(colour, -1, 15) + 1);
    at(s, StatusColumn, ColourRow, ColourRowColour);
    s.write("Color: " + std::string(colourNames[index]) + ", Pen " +
            leftAligned(penDown ? "down" : "up", 20));
}

}  // namespace pxmoor
