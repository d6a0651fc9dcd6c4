// dorvane: converts a GEOS background to a PCX picture, or a PCX picture to a background.
#include <cstdio>
#include <string>
#include <vector>

#include "dorvane/converter_cli.h"
#include "dos/replace.h"

int main(int argc, char** argv) {
    dos::prepareProcess();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string out, err;
    int code = dorvane::runConverter(args, out, err);
    if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (!err.empty()) std::fwrite(err.data(), 1, err.size(), stderr);
    return code;
}
