/*
 * Creates, fills, reads and at last deletes the folders tests work in, and switches the process's
 * current folder for a scope. TempDir turns a bare name into a full path with file() and hands it
 * to the whole-file helpers, which work for any path. Writing reports failure by throwing, while
 * reading and listing give an empty result, so a caller that must tell a missing file from an
 * empty one has to ask fileExists. InFolder changes state the whole process shares, so its scopes
 * must nest, and relative paths used in other threads shift with it.
 */
#include "testkit/temp_dir.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "testkit/disk.h"

namespace testkit {

namespace {

void removeTree(const std::string& path) {
    struct stat st;
    // lstat does not follow a symlink, so a link to a folder is unlinked itself and what it points
    // to stays.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") removeTree(path + "/" + n);
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/geostest-XXXXXX";
    // mkdtemp overwrites the six X in place, so it needs a writable copy that ends in a NUL.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    removeTree(path_);
}

std::string TempDir::file(const std::string& name) const {
    return path_ + "/" + name;
}

void TempDir::write(const std::string& name, const Bytes& bytes) const {
    writeFile(file(name), bytes);
}

void TempDir::writeText(const std::string& name, const std::string& text) const {
    writeFile(file(name), Bytes(text.begin(), text.end()));
}

Bytes TempDir::read(const std::string& name) const {
    return readFile(file(name));
}

bool TempDir::exists(const std::string& name) const {
    return fileExists(file(name));
}

// Defined here rather than beside the other disk helpers, so that programs linking only the
// temporary folders (the fuzz replays) need no test framework.
std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    // readdir gives entries in no fixed order; sorting goes by byte value, so B comes before a.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempDir::list() const {
    return listFolder(path_);
}

Bytes readFile(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    // With no bytes fwrite is skipped, and fopen alone has already made or emptied the file.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fclose(f);
        throw std::runtime_error("short write to " + path);
    }
    std::fclose(f);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

InFolder::InFolder(const std::string& dir) {
    char buf[PATH_MAX];
    // Must be read before the chdir, or there would be no way back.
    home = ::getcwd(buf, sizeof buf) ? buf : "/";
    entered = ::chdir(dir.c_str()) == 0;
}

InFolder::~InFolder() {
    (void)!::chdir(home.c_str());
}

}  // namespace testkit
