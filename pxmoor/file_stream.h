// The painter's file stream: one unbuffered file handle, plus the whole-file operations that
// saving rests on (copying a file, and rewriting a file with a gap while keeping a backup).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/file.h"

namespace pxmoor {

enum : unsigned {
    ModeRead = 1,   // read access; alone: read only
    ModeWrite = 2,  // write access; a missing file is created; an existing one is not truncated
};

enum : int { SeekStart = 0, SeekCurrent = 1 };

// Size of the one heap buffer that each whole-file operation moves its data through.
constexpr size_t CopyBufferSize = 16384;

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

    // Copies this stream's whole file to destName (opened without truncation, created when
    // missing): 0, or -1 on any failure. This stream stays open, positioned at its end.
    [[nodiscard]] int copyTo(const std::string& destName);

  private:
    dos::File file_;
};

// Deletes the file: 0 or -1.
[[nodiscard]] int removeFile(const std::string& name);
// Renames the file within its folder (an existing newName is refused): 0 or -1.
[[nodiscard]] int renameFile(const std::string& oldName, const std::string& newName);

// What a spliceFile call left on disk, for callers that must know whether the file under its
// own name is still whole.
enum class SpliceOutcome {
    Done,        // the file holds the new contents
    Untouched,   // failed before the file was renamed: it holds its previous contents
    Restored,    // failed later; the previous contents were put back under the file's name
    BackupOnly,  // failed, and putting them back failed too: they exist only as the backup
};

// Rewrites the file `path` with delta bytes inserted at (delta > 0), or removed behind
// (delta < 0), the offset pos, keeping the previous file as the backup (".bak", or ".$$$"
// for a ".bak" file or when keepBackup is off, in which case it is deleted at the end). The
// name is resolved to its host file once, so the file keeps its host spelling. Fails when
// pos is not 0 and lies at or beyond the end of the file. 0 or -1; `outcome` (when given)
// tells what a failure left behind.
[[nodiscard]] int spliceFile(const std::string& path, int32_t pos, int32_t delta, bool keepBackup,
                             SpliceOutcome* outcome = nullptr);

// The backup name spliceFile uses for `path` (path's drive, folder and base name with the
// backup extension).
std::string backupName(const std::string& path, bool keepBackup);

}  // namespace pxmoor
