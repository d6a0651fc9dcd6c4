// DOS file services on the host: open, create, read, write, seek, close, delete, rename.
// Names are DOS names (see path.h) and are resolved to host files on every call. Only
// regular files are opened: a FIFO, a device or a folder is refused at once, never waited on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dos/error.h"

namespace dos {

enum Access : unsigned { AccessRead = 1, AccessWrite = 2, AccessReadWrite = 3 };

enum class Create {
    No,         // the file must exist
    IfMissing,  // create an empty file when missing; an existing one keeps its bytes
    Truncate,   // create, or empty an existing file
    Exclusive,  // create; fail when the name exists
};

enum class Whence { Start, Current, End };

// One open host file. Move-only; the destructor closes it. Every operation that can fail
// reports it by its result and leaves the reason in lastError().
class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens the DOS name `name`. On failure the result is not open and `error` (when
    // given) receives the reason; a name that is not a regular file is AccessDenied.
    [[nodiscard]] static File open(const std::string& name, unsigned access, Create create,
                                   DosError* error = nullptr);

    bool isOpen() const { return fd_ >= 0; }

    // Reads up to n bytes; fewer only at the end of the file. -1 on an error.
    [[nodiscard]] long long read(void* buf, size_t n);
    // Reads up to n bytes from `offset` on, without moving the position, so that several
    // threads may read the file at once; fewer only at the end of the file. -1 on an
    // error, whose reason goes to `error` (lastError() is left alone).
    [[nodiscard]] long long readAt(long long offset, void* buf, size_t n, DosError& error) const;
    // Writes all n bytes and returns n, or -1 when the write failed or stored fewer bytes
    // than asked (lastError() is then DiskFull).
    [[nodiscard]] long long write(const void* buf, size_t n);
    // Moves the position; the new position, or -1.
    [[nodiscard]] long long seek(long long offset, Whence whence);
    // The current position, or -1.
    long long tell() const;
    // The file's length, or -1.
    long long size() const;
    // True at or beyond the end of the file, and when no file is open.
    bool atEnd() const;
    // Flushes the file's data to the disk; false on an error.
    [[nodiscard]] bool sync();
    // For a file that will be synced: from now on, whenever `bytes` more have been written,
    // a thread of the file's own sets the disk to work on what is written so far, so that
    // neither the writes nor the final sync() wait for more than the tail. Changes no byte
    // and reports nothing.
    void startWritebackEvery(size_t bytes) { writebackEvery_ = bytes; }
    // Closes the file; false when the close reported an error (data may be lost).
    bool close();

    DosError lastError() const { return error_; }

  private:
    friend class Replacement;
    friend struct FileAccess;  // the replacement's own helpers
    friend long long copyRange(File& from, File& to, long long n);
    explicit File(int fd) : fd_(fd) {}
    struct Writeback;
    struct EndWriteback {
        void operator()(Writeback* w) const;
    };
    // Ends the writeback thread, if there is one, before the descriptor goes or is synced.
    void endWriteback();
    int fd_ = -1;
    DosError error_ = DosError::None;
    size_t writebackEvery_ = 0;  // 0: never started before sync()
    size_t unstarted_ = 0;       // bytes written since the disk was last set to work
    std::unique_ptr<Writeback, EndWriteback> writeback_;
};

// Copies n bytes from the current position of `from` to the current position of `to`
// (both move on), in the kernel where it can, else through a buffer of 1 MB. The count
// copied, fewer only when `from` ends first; -1 on an error (a short write included), the
// reason in to.lastError() or from.lastError().
[[nodiscard]] long long copyRange(File& from, File& to, long long n);

// Deletes the file `name`.
[[nodiscard]] DosError removeFile(const std::string& name);
// Renames `oldName` to `newName`; an existing file `newName` is refused, as DOS does.
[[nodiscard]] DosError renameFile(const std::string& oldName, const std::string& newName);
// Renames `oldName` onto `newName`, replacing a file of that name in one step (used to put
// a completed temporary file in place).
[[nodiscard]] DosError replaceFile(const std::string& oldName, const std::string& newName);
// True when a file or folder of that name exists.
bool fileExists(const std::string& name);
// True when the name is an existing folder.
bool isDirectory(const std::string& name);

// What a name leads to (links followed), for a message that tells refusals apart; readOnly
// when an existing name carries no write permission bit.
enum class NameKind { Missing, File, Folder, Other };
struct NameInfo {
    NameKind kind = NameKind::Missing;
    bool readOnly = false;
};
NameInfo inspectName(const std::string& name);

// Maps a host errno value to its DOS error class; `creating` tells ENOSPC on a create
// (a full folder) from ENOSPC on a write (a full disk).
DosError errorFromErrno(int err, bool creating = false);
// The same for a failure on the host path `hostPath`: ENOENT is "path not found" when the
// folder that should hold it is missing.
DosError errorForPath(int err, const std::string& hostPath, bool creating);

}  // namespace dos
