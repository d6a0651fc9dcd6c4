// Arbitrary bytes as a PCX file converted to a background. Decoded on several threads, in
// stretches of a few bytes, it must give what it gives row by row: the same background or
// the same failure. A picture that converts must survive the way back to PCX and again to
// a background byte for byte.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dorvane/background_to_pcx.h"
#include "dorvane/pcx.h"
#include "dorvane/pcx_to_background.h"
#include "testkit/temp_dir.h"

namespace {

// The files of one fuzzing process live in one folder, removed with them at exit; its
// subfolders "2" and "3" hold backgrounds of the same base name.
struct WorkFolder {
    testkit::TempDir dir;
    WorkFolder() {
        if (::mkdir(dir.file("2").c_str(), 0700) != 0) std::abort();
        if (::mkdir(dir.file("3").c_str(), 0700) != 0) std::abort();
    }
};

const testkit::TempDir& workFolder() {
    static const WorkFolder folder;
    return folder.dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const testkit::TempDir& folder = workFolder();
    // The second background has the same base name, so the long names agree.
    const std::string in = folder.file("IN.PCX"), bg = folder.file("BG.000"),
                      pcx = folder.file("BACK.PCX"), again = folder.file("2/BG.000");
    const std::string threaded = folder.file("3/BG.000");
    testkit::writeFile(in, testkit::Bytes(data, data + size));
    std::remove(bg.c_str());
    std::remove(threaded.c_str());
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
    if (testkit::readFile(bg) != testkit::readFile(threaded)) std::abort();
    if (dorvane::convertBackgroundToPcx(bg, pcx, dorvane::MonoXorInvert) != 0) std::abort();
    if (dorvane::convertPcxToBackground(pcx, again, dorvane::MonoXorInvert) != 0) std::abort();
    if (testkit::readFile(bg) != testkit::readFile(again)) std::abort();
    return 0;
}
