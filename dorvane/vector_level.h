// The vector levels of the PCX coders (in the pictures library) under the converter's names.
#pragma once

#include "pictures/vector_level.h"

namespace dorvane {

using pictures::bestVectorLevel;
using pictures::ScopedVectorLevel;
using pictures::VectorLevel;
using pictures::vectorLevel;
using pictures::vectorLevelName;

}  // namespace dorvane
