// The PCX side of the converter: the 128-byte header, the run-length coders, and the
// conversion of one picture row between the GEOS bitmap layout and PCX plane lines.
#pragma once

#include "dorvane/pcx_header.h"
#include "dorvane/pcx_rows.h"
#include "dorvane/pcx_runs.h"
