/*
 * Carries out the file layer's operations with the host's system calls, mostly one call per method
 * with result and errno passed through untouched. The folder, umask and writeback methods do a
 * little more work or drop errors. One shared object, handed out by hostBackend(), serves every
 * caller and keeps no per-file state.
 */
#include "dos/backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dos::detail {

namespace {

// The host's own calls, as the layer made them before it had a second backend.
class HostBackend final : public Backend {
  public:
    int stat(const std::string& path, struct stat& st) override {
        return ::stat(path.c_str(), &st);
    }
    int lstat(const std::string& path, struct stat& st) override {
        return ::lstat(path.c_str(), &st);
    }
    int open(const std::string& path, int flags, mode_t mode) override {
        return ::open(path.c_str(), flags, mode);
    }
    int close(int fd) override { return ::close(fd); }
    int fstat(int fd, struct stat& st) override { return ::fstat(fd, &st); }
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and only
    // O_NONBLOCK is taken out.
    void clearNonblocking(int fd) override {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    ssize_t read(int fd, void* buf, size_t n) override { return ::read(fd, buf, n); }
    ssize_t pread(int fd, void* buf, size_t n, off_t offset) override {
        return ::pread(fd, buf, n, offset);
    }
    ssize_t write(int fd, const void* buf, size_t n) override { return ::write(fd, buf, n); }
    off_t lseek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
    int fsync(int fd) override { return ::fsync(fd); }
    // Offset 0 with length 0 covers the file to its end. The call starts writing dirty pages
    // without waiting for them, so it does not replace fsync().
    void startWriteback(int fd) override {
        // Its failures, if any, come back from the sync.
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    // Null offsets make the kernel use and advance both descriptors' own positions. The count
    // returned may be less than n.
    ssize_t copyFileRange(int from, int to, size_t n) override {
        return ::copy_file_range(from, nullptr, to, nullptr, n, 0);
    }
    int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
    int fchown(int fd, uid_t uid, gid_t gid) override { return ::fchown(fd, uid, gid); }
    int unlink(const std::string& path) override { return ::unlink(path.c_str()); }
    int rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str());
    }
    int link(const std::string& from, const std::string& to) override {
        return ::link(from.c_str(), to.c_str());
    }
    int linkOpen(int fd, const std::string& to) override {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        // The /proc entry, such as /proc/self/fd/7, is a symbolic link; AT_SYMLINK_FOLLOW makes
        // the new name refer to the open file rather than to that link. An existing `to` is not
        // replaced: the call fails with EEXIST.
        return ::linkat(AT_FDCWD, proc, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
    }
    // As with readlink(2), no terminating zero is stored; only the returned count tells where the
    // text ends.
    ssize_t readlink(const std::string& path, char* buf, size_t n) override {
        return ::readlink(path.c_str(), buf, n);
    }
    int symlink(const std::string& text, const std::string& path) override {
        return ::symlink(text.c_str(), path.c_str());
    }
    int mayWrite(const std::string& path) override {
        // AT_EACCESS checks with the effective user and group, as open() would, instead of the
        // real ones.
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS);
    }
    bool listFolder(const std::string& path, std::vector<std::string>& names) override {
        // An empty path means the current folder. Names are appended to what `names` already
        // holds, in whatever order readdir() gives.
        DIR* d = ::opendir(path.empty() ? "." : path.c_str());
        if (!d) return false;
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names.emplace_back(e->d_name);
        }
        ::closedir(d);
        return true;
    }
    void syncFolder(const std::string& path) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        (void)::fsync(fd);
        ::close(fd);
    }
    // Tested once, on the first call, and remembered for the life of the process.
    bool unnamedFilesLinkable() override {
        // An unnamed file is given its name through /proc/self/fd, which needs no privileges.
        static const bool yes = ::access("/proc/self/fd", X_OK) == 0;
        return yes;
    }
    mode_t umask() override {
        // Read without changing it (umask() would, for a moment, for every thread); 022
        // where /proc does not tell.
        mode_t mask = 022;
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, "Umask:", 6) == 0) {
                    // For "Umask:\t0022", the text after the six-character label is read as octal,
                    // skipping the tab, and gives 022.
                    mask = mode_t(std::strtoul(line + 6, nullptr, 8)) & 0777;
                    break;
                }
            std::fclose(f);
        }
        return mask;
    }
};

}  // namespace

Backend& hostBackend() {
    // Built on first use, so other static initialisers can call this too.
    static HostBackend host;
    return host;
}

}  // namespace dos::detail
