// Arbitrary bytes as a GEOS background converted to PCX. Coded a window at a time on worker
// threads it must give what coding it row by row gives: the same result, the same failure
// and the same PCX. A picture that converts must come back from its own PCX file to a
// background.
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
                      pooled = folder.file("POOLED.PCX"), back = folder.file("BACK.000");
    testkit::writeFile(in, testkit::Bytes(data, data + size));
    std::remove(pcx.c_str());
    std::remove(pooled.c_str());
    dorvane::Failure alone, shared;
    const int result = dorvane::convertBackgroundToPicture(in, pcx, dorvane::MonoXorInvert,
                                                           dorvane::PictureFormat::Pcx, &alone,
                                                           {.workers = 0, .fromBytes = UINT64_MAX});
    const int pooledResult = dorvane::convertBackgroundToPicture(
        in, pooled, dorvane::MonoXorInvert, dorvane::PictureFormat::Pcx, &shared,
        {.workers = 2, .fromBytes = 0});
    if (result != pooledResult || alone.cause != shared.cause || alone.side != shared.side ||
        alone.detail != shared.detail)
        std::abort();
    if (result != 0) return 0;
    if (testkit::readFile(pcx) != testkit::readFile(pooled)) std::abort();
    if (dorvane::convertPcxToBackground(pcx, back, dorvane::MonoXorInvert) != 0) std::abort();
    return 0;
}
