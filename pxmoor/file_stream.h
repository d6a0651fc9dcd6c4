// The painter's file stream: one unbuffered file handle, plus the whole-file operations that
// saving rests on (copying a file, and writing a file anew with a gap while keeping a
// backup). Both write a complete new file beside the old one and put it in place in one
// step, so a file name never holds a half-written file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/file.h"
#include "dos/replace.h"

namespace pxmoor {

enum : unsigned {
    ModeRead = 1,   // read access; alone: read only
    ModeWrite = 2,  // write access; a missing file is created; an existing one is not truncated
};

enum : int { SeekStart = 0, SeekCurrent = 1 };

// The first letters of the painter's named temporary files (PXxxxxxx.TMP), which exist only
// where the file system has no unnamed files.
inline constexpr const char* TempPrefix = "PX";

// How the painter starts every replacement of a file: regular files only.
dos::ReplaceOptions replaceOptions();

class FileStream {
  public:
    FileStream() = default;  // holds no file
    FileStream(const std::string& name, unsigned mode);
    ~FileStream() = default;  // the dos::File closes itself
    FileStream(FileStream&&) noexcept = default;
    FileStream& operator=(FileStream&&) noexcept = default;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Closes the current file, if any, and opens `name` with `mode` as the constructor does.
    void reopen(const std::string& name, unsigned mode);
    // Closes the file; 0, or -1 when closing reported an error (written data may be lost).
    int close();

    // Up to n bytes at the current position: the count read, 0 at the end or without a
    // file, -1 on an error.
    [[nodiscard]] long read(void* buf, size_t n);
    // n bytes at the current position: n, 0 without a file (or for n == 0), -1 on an
    // error. A write that stores fewer bytes than asked (a full disk) is an error.
    [[nodiscard]] long write(const void* buf, size_t n);
    // pos from the start (SeekStart) or the current position (SeekCurrent): 0 when it
    // succeeded, 1 when it failed, -1 without a file.
    [[nodiscard]] int seek(int32_t pos, int whence);
    // Nonzero at or beyond the end of the file, and without a file.
    int atEnd() const;
    // True when the stream holds no open file.
    bool failed() const { return !file_.isOpen(); }
    // Why the last open failed (None after one that succeeded).
    dos::DosError openError() const { return openError_; }
    // The open file itself, for the whole-file operations.
    dos::File& file() { return file_; }

    // Writes a new file destName holding this stream's whole file and puts it in place of
    // any file of that name (no backup): 0, or -1 on any failure, when destName is then
    // as it was. This stream stays open, positioned at its end.
    [[nodiscard]] int copyTo(const std::string& destName);

  private:
    dos::File file_;
    dos::DosError openError_ = dos::DosError::None;
};

// Deletes the file: 0 or -1.
[[nodiscard]] int removeFile(const std::string& name);
// Renames the file within its folder (an existing newName is refused): 0 or -1.
[[nodiscard]] int renameFile(const std::string& oldName, const std::string& newName);

// Starts a new version of the file `target` (a DOS name or host path) holding the whole of
// `from` with delta zero bytes inserted at (delta > 0), or -delta bytes removed behind
// (delta < 0), the offset pos. Nothing is put in place: the result is the pending
// replacement (not open on any failure), for the caller to change further and commit.
// Fails when pos is negative, or not 0 and at or beyond the end of `from`; `error` (when
// given) then holds the reason the file layer gave, None when it gave none.
[[nodiscard]] dos::Replacement spliceInto(dos::File& from, const std::string& target, int32_t pos,
                                          int32_t delta, dos::DosError* error = nullptr);

// Rewrites the file `path` as spliceInto describes and puts the new version in place in one
// step, the previous file becoming the backup when keepBackup is on (".bak", or ".$$$" for
// a ".bak" file, beside the real file when path is a symlink). 0 or -1; after a failure the
// file and its older backup are exactly as they were.
[[nodiscard]] int spliceFile(const std::string& path, int32_t pos, int32_t delta, bool keepBackup);

// The backup name spliceFile uses for `path` (path's drive, folder and base name with the
// backup extension).
std::string backupName(const std::string& path, bool keepBackup);

// A host path (a file's real path, as a replacement has it) as a DOS name that leads to it
// again: its code page 437 form where that maps back exactly, so that a name made from it
// (its backup's) is still matched without regard to case on disk; otherwise, and for a
// path that DOS would read differently (a '\' in it, a drive letter), a host name.
std::string dosNameOfHostPath(const std::string& hostPath);

}  // namespace pxmoor
