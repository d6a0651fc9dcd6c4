// Arbitrary bytes as a GEOS background converted to PCX. Coded a window at a time on worker
// threads it must give what coding it row by row gives: the same result, the same failure
// and the same PCX. A picture that converts must come back from its own PCX file to a
// background. The files are on a memory disk: nothing touches the host's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dorvane/background_to_pcx.h"
#include "dorvane/pcx.h"
#include "dorvane/pcx_to_background.h"
#include "dos/memory_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty disk for each input.
    static dos::MemoryDisk disk;
    disk.clear();
    const std::string in = "/IN.000", pcx = "/OUT.PCX", pooled = "/POOLED.PCX", back = "/BACK.000";
    disk.put(in, {data, size});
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
    if (disk.get(pcx) != disk.get(pooled)) std::abort();
    if (dorvane::convertPcxToBackground(pcx, back, dorvane::MonoXorInvert) != 0) std::abort();
    return 0;
}
