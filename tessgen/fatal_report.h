// The launcher builder's fatal error report, shown when a file step fails.
#pragma once

#include <string_view>

#include "dos/console.h"

namespace tessgen {

// The code location that every report names.
constexpr const char* FatalLocation = "1D4B:02A6";

// Prints the message, " in module TESSGEN at address " and the code location; then,
// unless input or output is redirected, waits for a key after "Hit any key to return to
// system". The caller then ends the program with exit code 1.
void reportFatal(dos::Console& console, std::string_view message);

}  // namespace tessgen
