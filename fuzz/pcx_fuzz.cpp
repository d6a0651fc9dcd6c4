// Arbitrary bytes as a PCX file converted to a background. A picture that converts must
// survive the way back to PCX and again to a background byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
        for (const char* name : {"IN.PCX", "BG.000", "BACK.PCX", "2/BG.000"})
            std::remove(file(name).c_str());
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

std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Folder folder;
    // The second background has the same base name, so the long names agree.
    const std::string in = folder.file("IN.PCX"), bg = folder.file("BG.000"),
                      pcx = folder.file("BACK.PCX"), again = folder.file("2/BG.000");
    writeAll(in, data, size);
    std::remove(bg.c_str());
    if (dorvane::convertPcxToBackground(in, bg, dorvane::MonoXorInvert) != 0) return 0;
    if (dorvane::convertBackgroundToPcx(bg, pcx, dorvane::MonoXorInvert) != 0) std::abort();
    if (dorvane::convertPcxToBackground(pcx, again, dorvane::MonoXorInvert) != 0) std::abort();
    if (readAll(bg) != readAll(again)) std::abort();
    return 0;
}
