// A PNG picture of any kind made into a new GEOS background.
#pragma once

#include <cstdint>
#include <string>

#include "dorvane/failure.h"
#include "dorvane/reduced_background.h"

namespace dorvane {

// Converts the PNG file `pngName` into the background `geosName` as reduceToBackground()
// makes it; 0 or 1, with the cause of a failure in `why` when given.
int convertPngToBackground(const std::string& pngName, const std::string& geosName, uint8_t monoXor,
                           const ReductionChoice& choice, Failure* why = nullptr);

}  // namespace dorvane
