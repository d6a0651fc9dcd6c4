// A new GEOS background file made from the rows of a picture, whatever file they come from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dorvane/failure.h"
#include "dorvane/pcx.h"
#include "geosfmt/bitmap.h"

namespace dorvane {

// Writes the background `geosName` (token "BKGD", long name from its base name) of the
// picture whose rows `rows` gives, PackBits-compacted in blocks of about 4 KB; `palette`
// only for a colour one. Written as a new file beside the target and put in place only
// when complete; a target that is not a regular file is refused (a background needs
// seeks). When a row cannot be had, `rowFailure` tells why (a source failure).
// RowsAhead::Yes has the rows made on a thread of their own while this one packs and writes
// them, which pays where making a row costs more than copying it once.
enum class RowsAhead { No, Yes };
Failure writeBackgroundFile(const std::string& geosName, uint16_t width, uint16_t height,
                            bool colour, const Palette& palette, geosfmt::BitmapRowSource& rows,
                            const std::function<Failure()>& rowFailure, RowsAhead ahead);
// The same from rows packed elsewhere (the same file as from the rows they were packed from).
Failure writeBackgroundFile(const std::string& geosName, uint16_t width, uint16_t height,
                            bool colour, const Palette& palette, geosfmt::PackedRowSource& rows,
                            const std::function<Failure()>& rowFailure);

}  // namespace dorvane
