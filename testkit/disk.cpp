/*
 * Gives file tests a mounted tmpfs of limited size and small probes for names, links and file
 * system features.
 */
#include "testkit/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace testkit {

SmallDisk::SmallDisk(const std::string& folder, const std::string& size) : path(folder) {
    ::mkdir(path.c_str(), 0755);
    // The mkdir result is ignored because the folder may exist already; a folder that could not be
    // made shows up as a failed mount.
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    if (!mounted) error = errno;
}

SmallDisk::~SmallDisk() {
    // Detaching works even while files on the mount are still open.
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
}

bool isTemporaryName(const std::string& name, const std::string& prefix) {
    // The 10 is six digits plus the four characters of ".TMP".
    if (name.size() != prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    if (name.compare(name.size() - 4, 4, ".TMP") != 0) return false;
    return std::all_of(name.begin() + long(prefix.size()), name.end() - 4,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

bool hasUnnamedFiles(const std::string& folder) {
    // The probe file never gets a name, so closing it leaves nothing behind.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::string linkText(const std::string& path) {
    char buf[4096];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, size_t(n));
}

}  // namespace testkit
