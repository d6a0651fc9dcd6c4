// PCX picture to a new GEOS background.
#pragma once

#include <cstdint>
#include <string>

namespace dorvane {

// Converts the PCX file `pcxName` into a new background `geosName` (token "BKGD", long
// name from the base name of geosName), its rows PackBits-compacted in blocks of about
// 4 KB. Monochrome pictures are XORed with monoXor; 2 to 4 one-bit planes and 8-bit
// pictures of at most 16 colours become 16-colour backgrounds. Written as a new file beside
// the target and put in place only when complete; a target that is not a regular file is
// refused (a background needs seeks). Returns 0 or 1.
int convertPcxToBackground(const std::string& pcxName, const std::string& geosName,
                           uint8_t monoXor);

// The long name a background gets from its DOS name: the part after the last "\", "/" or
// drive colon, up to the last point of that part.
std::string backgroundLongName(const std::string& geosName);

}  // namespace dorvane
