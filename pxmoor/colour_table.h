// The painter's colours -1 (transparent) to 15 as the user meets them: the name the panel and
// the colour row show, and the key that selects each one.
#pragma once

#include <array>
#include <string_view>

namespace pxmoor {

// Both tables are indexed by colour + 1.
inline constexpr int ColourCount = 17;
inline constexpr std::array<std::string_view, ColourCount> colourNames = {
    "transparent", "black",    "blue",         "green",    "cyan",      "red",
    "magenta",     "brown",    "lightgray",    "darkgray", "lightblue", "lightgreen",
    "lightcyan",   "lightred", "lightmagenta", "yellow",   "white"};
inline constexpr std::string_view colourKeys = ".0123456789ABCDEF";

}  // namespace pxmoor
