// The painter's command loop: it owns the current file and icon from the first load to the
// confirmed end, and runs one command per key.
#pragma once

#include <string>

#include "geosfmt/geos_header.h"
#include "pxmoor/prompt_line.h"

namespace pxmoor {

// The "4-letter icon-name" dialogue of the save command. Typing ABCD.12 gives the
// characters ABCD and the number 12; ABCD alone keeps the number; ABCDEF.3 gives ABCD and
// 3. Characters after fewer than four typed ones become zero. False (token unchanged) when
// the user cancels with Esc.
bool askNewToken(Console& console, geosfmt::GeosToken& token);

}  // namespace pxmoor
