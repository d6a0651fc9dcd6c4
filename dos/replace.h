// Crash-safe replacement of a file the user may already have. The new contents are written
// into a file of their own in the target's folder (unnamed where the file system allows it)
// and put in place by commit() in one rename, after they are on the disk; a backup, when
// one is wanted, is made a second name of the current file first. At every instant the
// target's name holds a complete file, old or new, and the backup's name a complete
// earlier version; a replacement that is not committed leaves both as they were.
#pragma once

#include <string>

#include "dos/error.h"
#include "dos/file.h"

namespace dos {

struct ReplaceOptions {
    // A FIFO or character device as the target is written into directly (commit then only
    // flushes); otherwise every target that is not a regular file is refused.
    bool allowStream = false;
    // The first letters of a named temporary file (PREFIXxxxxxx.TMP), which is used only
    // where the file system has no unnamed files.
    std::string tempPrefix = "DS";
};

class Replacement {
  public:
    Replacement() = default;  // replaces nothing
    // Abandons the new contents unless they were committed.
    ~Replacement();
    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&& other) noexcept;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Starts a new version of the DOS name `target`. A symlink is followed to the file it
    // names (which may not exist yet), and that file is replaced in its own folder. Refused
    // with AccessDenied: a target without any write permission bit (read-only), one the
    // caller may not write or whose folder it may not write, a folder, and every other
    // non-regular file unless allowStream (a FIFO or character device, also one reached
    // through /proc, is then opened for writing, waiting for a reader). With allowStream,
    // /dev/stdout, /dev/fd/1 and /proc/self/fd/1 mean standard output as it is, whatever it
    // leads to: a file it is redirected to is written at its position, never replaced.
    // Until the commit the new contents of an existing file are readable by the caller
    // alone. On failure the result is not open and `error` (when given) holds the reason.
    [[nodiscard]] static Replacement begin(const std::string& target,
                                           const ReplaceOptions& options = {},
                                           DosError* error = nullptr);

    bool isOpen() const { return file_.isOpen(); }
    // The new contents, open for reading and writing, positioned at 0.
    File& file() { return file_; }
    // True when the target is a FIFO or device written into directly.
    bool streaming() const { return streaming_; }
    // The host path of the file that is replaced (symlinks followed).
    const std::string& targetPath() const { return target_; }
    // True when a file of that name existed when the replacement began.
    bool targetExisted() const { return existed_; }

    // Puts the new contents in place: flushes them to the disk, gives them the mode (and,
    // where the caller may set them, the owner and group) of the file they replace, makes
    // `backupPath` (a host path; none when empty) a name of the current file when there is
    // one, renames the new file over the target and flushes the folder. On failure nothing
    // has changed: the target and the backup are what they were, and the new contents are
    // dropped. The replacement is closed either way.
    [[nodiscard]] DosError commit(const std::string& backupPath = {});
    // Drops the new contents; the target is left as it is.
    void abandon();

  private:
    File file_;
    std::string target_;    // host path of the file to replace
    std::string folder_;    // its folder ("." for a bare name)
    std::string tempName_;  // the named temporary, when the file system has no unnamed files
    std::string prefix_;
    bool streaming_ = false;
    bool existed_ = false;
};

// What the programs do once at start: a file-size limit becomes a short write (SIGXFSZ is
// ignored), and SIGINT, SIGTERM and SIGHUP remove every named temporary file still pending
// before the program ends by the signal.
void prepareProcess();
// Removes the named temporary files of every replacement still pending; safe to call from
// a signal handler.
void removePendingTemporaries();

}  // namespace dos
