// The system calls the file layer makes, behind one interface: the host's, or those of a
// MemoryDisk while one is installed. Every call answers as its POSIX namesake does (-1 and
// errno on a failure), so that the layer maps errors to DOS classes in one place for both.
// Only dos/ itself uses this header.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace dos::detail {

class Backend {
  public:
    virtual ~Backend() = default;
    virtual int stat(const std::string& path, struct stat& st) = 0;
    virtual int lstat(const std::string& path, struct stat& st) = 0;
    // open(2) for regular files, O_TMPFILE (an unnamed file in the folder `path`) and
    // O_DIRECTORY; the flags the layer passes and no others.
    virtual int open(const std::string& path, int flags, mode_t mode) = 0;
    virtual int close(int fd) = 0;
    virtual int fstat(int fd, struct stat& st) = 0;
    virtual void clearNonblocking(int fd) = 0;
    virtual ssize_t read(int fd, void* buf, size_t n) = 0;
    virtual ssize_t pread(int fd, void* buf, size_t n, off_t offset) = 0;
    virtual ssize_t write(int fd, const void* buf, size_t n) = 0;
    virtual off_t lseek(int fd, off_t offset, int whence) = 0;
    virtual int fsync(int fd) = 0;
    // Sets the disk to work on what is written so far; changes nothing a reader sees.
    virtual void startWriteback(int fd) = 0;
    // copy_file_range(2) between the current positions.
    virtual ssize_t copyFileRange(int from, int to, size_t n) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    virtual int fchown(int fd, uid_t uid, gid_t gid) = 0;
    virtual int unlink(const std::string& path) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int link(const std::string& from, const std::string& to) = 0;
    // A name for the unnamed file open as `fd` (linkat through /proc/self/fd).
    virtual int linkOpen(int fd, const std::string& to) = 0;
    virtual ssize_t readlink(const std::string& path, char* buf, size_t n) = 0;
    virtual int symlink(const std::string& text, const std::string& path) = 0;
    // faccessat(AT_EACCESS) for W_OK.
    virtual int mayWrite(const std::string& path) = 0;
    // The names in a folder ("." and ".." left out); false when it cannot be read.
    virtual bool listFolder(const std::string& path, std::vector<std::string>& names) = 0;
    // Flushes the folder's names to the disk; errors are left to the caller to ignore.
    virtual void syncFolder(const std::string& path) = 0;
    // True when O_TMPFILE files can be given a name later.
    virtual bool unnamedFilesLinkable() = 0;
    virtual mode_t umask() = 0;
};

// The host's calls.
Backend& hostBackend();
// The backend for a call on a path: the memory disk while one is installed, else the host.
Backend& backend();
// The backend that owns the descriptor `fd`: memory disk descriptors lie above MemoryFdBase.
Backend& backendOf(int fd);
inline constexpr int MemoryFdBase = 1 << 24;

// Installed by MemoryDisk: called when the armed crash point is reached (instead of ending
// the process); the caller then fails the operation with an I/O error.
void setCrashHandler(void (*handler)());

}  // namespace dos::detail
