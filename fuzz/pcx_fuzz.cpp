// Arbitrary bytes as a PCX file converted to a background. Decoded on several threads, in
// stretches of a few bytes, it must give what it gives row by row: the same background or
// the same failure. A picture that converts must survive the way back to PCX and again to
// a background byte for byte. The files are on a memory disk: nothing touches the host's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dorvane/background_to_pcx.h"
#include "dorvane/pcx.h"
#include "dorvane/pcx_to_background.h"
#include "dos/memory_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty disk for each input; the folders "2" and "3" hold backgrounds of the same
    // base name as the first, so the long names agree.
    static dos::MemoryDisk disk;
    disk.clear();
    disk.makeFolder("/2");
    disk.makeFolder("/3");
    const std::string in = "/IN.PCX", bg = "/BG.000", pcx = "/BACK.PCX", again = "/2/BG.000";
    const std::string threaded = "/3/BG.000";
    disk.put(in, {data, size});
    dorvane::Failure alone, onThreads;
    const int result =
        dorvane::convertPcxToBackground(in, bg, dorvane::MonoXorInvert, dorvane::ReductionChoice{},
                                        &alone, {.workers = 0, .fromBytes = UINT64_MAX});
    const int threadedResult = dorvane::convertPcxToBackground(
        in, threaded, dorvane::MonoXorInvert, dorvane::ReductionChoice{}, &onThreads,
        {.workers = 2, .fromBytes = 0, .stretch = 2 + size % 61});
    if (threadedResult != result || onThreads.cause != alone.cause ||
        onThreads.side != alone.side || onThreads.detail != alone.detail)
        std::abort();
    if (result != 0) return 0;
    if (disk.get(bg) != disk.get(threaded)) std::abort();
    if (dorvane::convertBackgroundToPcx(bg, pcx, dorvane::MonoXorInvert) != 0) std::abort();
    if (dorvane::convertPcxToBackground(pcx, again, dorvane::MonoXorInvert) != 0) std::abort();
    if (disk.get(bg) != disk.get(again)) std::abort();
    return 0;
}
