// tessgen: asks a few questions and writes a GEOS launcher file from the template
// TESSGEN.DAT. It takes no arguments.
#include "dos/console.h"
#include "dos/replace.h"
#include "tessgen/launcher_dialogue.h"

int main() {
    dos::prepareProcess();
    dos::Console console;
    return tessgen::runLauncherBuilder(console);
}
