// The painter's fixed screen texts: the help panel (title, notices, key list, colour legend)
// and the three status rows below the grid. Everything is drawn on a light gray background.
#pragma once

#include <string>
#include <string_view>

#include "dos/screen.h"
#include "geosfmt/geos_header.h"

namespace pxmoor {

// Rows and columns of the screen layout (1-based).
inline constexpr int FileRow = 37;
inline constexpr int TokenRow = 38;
inline constexpr int ColourRow = 40;
inline constexpr int StatusColumn = 2;
inline constexpr int PanelColumn = 52;

// The notices: the one at the top right, the line under the title, and the lines printed
// to standard output after the painter ends.
extern const std::string_view authorNotice;
extern const std::string_view distributionNotice;
extern const std::string_view endNotice;

// Draws the title, the notices, "Keys:", the key list and the colour legend.
void drawHelpPanel(dos::Screen& screen);

// Row 37: "Actual file: " and the DOS name as it is shown (a host name as the code page 437
// form of its UTF-8), padded to 60 characters. A longer name shows as much as fits on the
// row: its end, after "...", so that the file's own name stays visible.
void drawFileRow(dos::Screen& screen, const std::string& name);

// Row 38: "Icon-name: " with the token as users see it (GeosToken::text), padded to the
// end of the row.
void drawTokenRow(dos::Screen& screen, const geosfmt::GeosToken& token);

// Row 40: "Color: <name>, Pen up" or "down", padded so that it covers a longer line.
void drawColourRow(dos::Screen& screen, int colour, bool penDown);

}  // namespace pxmoor
