#include "tessgen/fatal_report.h"

#include <chrono>
#include <string>
#include <thread>

namespace tessgen {

void reportFatal(dos::Console& console, std::string_view message) {
    console.writeLine();
    console.writeLine(std::string(message) + " in module TESSGEN at address " + FatalLocation);
    if (console.inputRedirected() || console.outputRedirected()) return;
    console.writeLine();
    console.write("Hit any key to return to system");
    // A short pause, then keys typed before the report are thrown away, so that one
    // typed ahead by mistake cannot dismiss it unseen.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    console.discardTypedKeys();
    (void)console.readKey();
    console.writeLine();
}

}  // namespace tessgen
