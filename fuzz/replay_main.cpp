// Replays saved fuzz inputs without libFuzzer: every file named, and every file inside
// every folder named, is passed once to the target. Missing folders are skipped, so a
// target without crashers yet still replays its corpus.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (::stat(argv[i], &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> names;
            if (DIR* d = ::opendir(argv[i])) {
                while (dirent* e = ::readdir(d))
                    if (e->d_name[0] != '.')
                        names.push_back(std::string(argv[i]) + "/" + e->d_name);
                ::closedir(d);
            }
            std::sort(names.begin(), names.end());
            files.insert(files.end(), names.begin(), names.end());
        } else {
            files.push_back(argv[i]);
        }
    }
    for (const std::string& f : files) {
        std::vector<uint8_t> data = readAll(f);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}
