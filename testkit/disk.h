// What the tests of file replacement look at on disk: a small tmpfs to fill up, the names of
// temporary files, a folder's entries, and whether a file system has unnamed files.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace testkit {

// A tmpfs of `size` (as mount's size= option reads it, e.g. "64k") mounted on `folder`,
// which is made if missing, for the object's lifetime. `mounted` is false where mounting is
// not permitted (it needs root); `error` then holds the errno of the refusal.
struct SmallDisk {
    SmallDisk(const std::string& folder, const std::string& size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    std::string path;
    bool mounted = false;
    int error = 0;
};

// True for a name the programs give a temporary file: `prefix`, six upper-case hexadecimal
// digits, ".TMP" (as DV1A2B3C.TMP for the prefix "DV").
bool isTemporaryName(const std::string& name, const std::string& prefix);

// The entries of any folder, sorted, without "." and ".."; empty when it cannot be read.
std::vector<std::string> listFolder(const std::string& folder);

// True where the folder's file system makes unnamed files (O_TMPFILE): there a replacement
// gives a temporary name only to its finished file.
bool hasUnnamedFiles(const std::string& folder);

// The lstat of `path`, failing the test when there is nothing of that name.
struct stat statOf(const std::string& path);

// The text of the symlink `path`; empty when it is no symlink.
std::string linkText(const std::string& path);

}  // namespace testkit
