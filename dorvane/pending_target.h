// The converter's output file: the new contents go into a file of their own in the
// target's folder and replace the target in one step only when they are complete, so a
// conversion that fails or is killed half-way creates nothing and leaves an existing
// target as it was. A symlink target replaces the file it names; a read-only target, one
// the user may not write and a folder are refused. A PCX may also go straight into a FIFO
// or character device (a named pipe, a terminal), which is then written as it comes.
#pragma once

#include <optional>
#include <string>

#include "dos/error.h"
#include "dos/file.h"
#include "dos/replace.h"

namespace dorvane {

class PendingTarget {
  public:
    // How a target that is not a regular file is taken.
    enum class Streams { Refuse, WriteInto };

    // Starts the new contents of `target`; none when the target is refused or no file can
    // be made beside it, with the reason in `error` when given. Streams::WriteInto opens a
    // FIFO or character device target for writing instead (which waits for a FIFO's reader).
    [[nodiscard]] static std::optional<PendingTarget> reserve(const std::string& target,
                                                              Streams streams = Streams::Refuse,
                                                              dos::DosError* error = nullptr);

    // The new contents, open for reading and writing at 0 (only writing for a stream).
    dos::File& file() { return replacement_.file(); }
    // Puts the complete new contents in place (flushed to the disk first, with the old
    // file's mode); the reason, with nothing changed, when that fails. Without a commit the
    // new contents are dropped when the object goes.
    [[nodiscard]] dos::DosError commit() { return replacement_.commit(); }

  private:
    explicit PendingTarget(dos::Replacement r) : replacement_(std::move(r)) {}
    dos::Replacement replacement_;
};

}  // namespace dorvane
