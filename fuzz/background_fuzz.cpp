// Arbitrary bytes as a GEOS background converted to PCX. A picture that converts must come
// back from its own PCX file to a background.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dorvane/background_to_pcx.h"
#include "dorvane/pcx.h"
#include "dorvane/pcx_to_background.h"
#include "testkit/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The files of one fuzzing process live in one folder, removed with them at exit.
    static const testkit::TempDir folder;
    const std::string in = folder.file("IN.000"), pcx = folder.file("OUT.PCX"),
                      back = folder.file("BACK.000");
    testkit::writeFile(in, testkit::Bytes(data, data + size));
    std::remove(pcx.c_str());
    if (dorvane::convertBackgroundToPcx(in, pcx, dorvane::MonoXorInvert) != 0) return 0;
    if (dorvane::convertPcxToBackground(pcx, back, dorvane::MonoXorInvert) != 0) std::abort();
    return 0;
}
