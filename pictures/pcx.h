// PCX pictures: the 128-byte header, the run-length coders, and the conversion of one
// picture row between the GEOS bitmap layout and PCX plane lines.
#pragma once

#include "pictures/pcx_header.h"
#include "pictures/pcx_rows.h"
#include "pictures/pcx_runs.h"
