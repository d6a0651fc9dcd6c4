// GEOS background to PCX or PNG picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dorvane/failure.h"

namespace dorvane {

// Converts the background `geosName` into the PCX file `pcxName`: one 1-bit plane for a
// monochrome picture (its bytes XORed with monoXor), four for a 16-colour one. The PCX
// file is written as a new file beside the target and put in place only when complete, so
// a failed conversion creates nothing and changes no existing file; a FIFO or character
// device as `pcxName` is written into directly. The background is only read.
// Returns 0 on success, 1 on any failure, with its cause in `why` when given.
int convertBackgroundToPcx(const std::string& geosName, const std::string& pcxName, uint8_t monoXor,
                           Failure* why = nullptr);

enum class PictureFormat { Pcx, Png };

// Who codes a PCX: a picture of at least `fromBytes` bytes of rows is read ahead and coded
// a window of its file at a time on `workers` threads besides the caller's (Automatic: one
// fewer than the processors the process may use, at most four, and none with one
// processor); a smaller one by the caller alone. The output is the same either way.
// Measured here, a 4000 x 3000 colour photo (6 MB of rows) was coded 15 % faster on
// threads.
struct CodingThreads {
    static constexpr size_t Automatic = SIZE_MAX;
    size_t workers = Automatic;
    uint64_t fromBytes = uint64_t(4) << 20;
};

// The same for either format. A PNG gets the pixels the PCX would: a monochrome picture
// as 1-bit grey (1 white, after monoXor as for the PCX), a colour one as 4-bit indexed
// with the background's palette (the text mode palette when it has none).
int convertBackgroundToPicture(const std::string& geosName, const std::string& targetName,
                               uint8_t monoXor, PictureFormat format, Failure* why = nullptr,
                               CodingThreads threads = {});

}  // namespace dorvane
