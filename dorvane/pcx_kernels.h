// The vector kernels of the PCX coders (in the pictures library) under the converter's names.
#pragma once

#include "pictures/pcx_kernels.h"

namespace dorvane {
namespace kernels = pictures::kernels;
}  // namespace dorvane
