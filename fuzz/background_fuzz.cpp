// Arbitrary bytes as a GEOS background converted to PCX. A picture that converts must come
// back from its own PCX file to a background.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dorvane/background_to_pcx.h"
#include "dorvane/pcx.h"
#include "dorvane/pcx_to_background.h"

namespace {

// A private folder for the files of one fuzzing process, removed with its files at exit.
class Folder {
  public:
    Folder() {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        path_ = std::string(base) + "/dorvane-fuzz-XXXXXX";
        if (!mkdtemp(path_.data())) std::abort();
        if (mkdir((path_ + "/2").c_str(), 0700) != 0) std::abort();
    }
    ~Folder() {
        for (const char* name : {"IN.000", "OUT.PCX", "BACK.000"}) std::remove(file(name).c_str());
        rmdir((path_ + "/2").c_str());
        rmdir(path_.c_str());
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void writeAll(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Folder folder;
    const std::string in = folder.file("IN.000"), pcx = folder.file("OUT.PCX"),
                      back = folder.file("BACK.000");
    writeAll(in, data, size);
    std::remove(pcx.c_str());
    if (dorvane::convertBackgroundToPcx(in, pcx, dorvane::MonoXorInvert) != 0) return 0;
    if (dorvane::convertPcxToBackground(pcx, back, dorvane::MonoXorInvert) != 0) std::abort();
    return 0;
}
