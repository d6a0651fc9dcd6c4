#include "pxmoor/file_stream.h"

#include <cstring>
#include <memory>
#include <new>

#include "dos/path.h"

namespace pxmoor {

namespace {

dos::File openStream(const std::string& name, unsigned mode) {
    unsigned access = (mode & ModeWrite)
                          ? ((mode & ModeRead) ? dos::AccessReadWrite : dos::AccessWrite)
                          : dos::AccessRead;
    dos::File f = dos::File::open(name, access, dos::Create::No);
    if (!f.isOpen() && (mode & ModeWrite))
        f = dos::File::open(name, access, dos::Create::IfMissing);
    return f;
}

std::unique_ptr<uint8_t[]> allocateBuffer() {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[CopyBufferSize]);
}

// Copies from the source's current position to its end. Every block must be read and
// written whole; an error, a short write or a read that makes no progress ends it as failed.
bool copyRest(FileStream& from, FileStream& to, uint8_t* buf) {
    while (!from.atEnd()) {
        long m = from.read(buf, CopyBufferSize);
        if (m <= 0) return false;
        if (to.write(buf, size_t(m)) != m) return false;
    }
    return !from.failed() && !to.failed();
}

}  // namespace

FileStream::FileStream(const std::string& name, unsigned mode) : file_(openStream(name, mode)) {}

void FileStream::reopen(const std::string& name, unsigned mode) {
    (void)close();
    file_ = openStream(name, mode);
}

int FileStream::close() {
    if (!file_.isOpen()) return 0;
    return file_.close() ? 0 : -1;
}

long FileStream::read(void* buf, size_t n) {
    if (!file_.isOpen()) return 0;
    if (n == 0) return 0;
    return long(file_.read(buf, n));
}

long FileStream::write(const void* buf, size_t n) {
    if (!file_.isOpen()) return 0;
    if (n == 0) return 0;
    return long(file_.write(buf, n));
}

int FileStream::seek(int32_t pos, int whence) {
    if (!file_.isOpen()) return -1;
    dos::Whence w = whence == SeekCurrent ? dos::Whence::Current : dos::Whence::Start;
    return file_.seek(pos, w) < 0 ? 1 : 0;
}

int FileStream::atEnd() const {
    return file_.atEnd() ? 1 : 0;
}

int FileStream::copyTo(const std::string& destName) {
    if (failed()) return -1;  // nothing to copy: do not leave an empty file behind
    FileStream dest(destName, ModeWrite);
    if (dest.failed()) return -1;
    if (seek(0, SeekStart) != 0) return -1;
    std::unique_ptr<uint8_t[]> buf = allocateBuffer();
    if (!buf) return -1;
    bool ok = copyRest(*this, dest, buf.get());
    buf.reset();
    if (dest.close() != 0) ok = false;
    return ok ? 0 : -1;
}

int removeFile(const std::string& name) {
    return dos::removeFile(name) == dos::DosError::None ? 0 : -1;
}

int renameFile(const std::string& oldName, const std::string& newName) {
    return dos::renameFile(oldName, newName) == dos::DosError::None ? 0 : -1;
}

std::string backupName(const std::string& path, bool keepBackup) {
    dos::PathParts parts = dos::splitPath(path);
    parts.ext = (keepBackup && !dos::equalsIgnoreCase(parts.ext, ".bak")) ? ".bak" : ".$$$";
    return dos::joinPath(parts);
}

int spliceFile(const std::string& path, int32_t pos, int32_t delta, bool keepBackup,
               SpliceOutcome* outcome) {
    SpliceOutcome dummy;
    SpliceOutcome& result = outcome ? *outcome : dummy;
    result = SpliceOutcome::Untouched;
    if (pos < 0 || path.empty()) return -1;

    // Resolved once: the new file is created under the spelling the host file had.
    const std::string host = dos::resolvePath(path);
    const std::string backup = backupName(host, keepBackup);
    // A file whose own name is the backup name (X.$$$ without keepBackup) would be deleted.
    if (dos::equalsIgnoreCase(backup, host)) return -1;
    // Allocated before any file is touched, so that running out of memory changes nothing.
    std::unique_ptr<uint8_t[]> buf = allocateBuffer();
    if (!buf) return -1;

    (void)removeFile(backup);
    if (renameFile(host, backup) != 0) return -1;

    // From here on the previous contents exist only under the backup name: any failure
    // puts them back under the file's own name.
    bool ok = false;
    {
        FileStream source(backup, ModeRead);
        FileStream dest;
        if (!source.failed()) dest.reopen(host, ModeWrite);  // the name is free: created empty
        ok = !source.failed() && !dest.failed();

        // Head: the bytes in front of pos. Meeting the end of the source before or just at
        // pos is a failure (a gap can only go inside the file).
        int64_t copied = 0;
        while (ok && copied != pos) {
            size_t m = size_t(pos - copied < int64_t(CopyBufferSize) ? pos - copied
                                                                     : int64_t(CopyBufferSize));
            long got = source.read(buf.get(), m);
            if (got <= 0 || dest.write(buf.get(), size_t(got)) != got) {
                ok = false;
                break;
            }
            copied += got;
            if (source.atEnd()) ok = false;
        }

        // Gap: the bytes carry no meaning; zeros keep the file reproducible.
        std::memset(buf.get(), 0, CopyBufferSize);
        for (int64_t left = delta; ok && left > 0;) {
            size_t m = size_t(left < int64_t(CopyBufferSize) ? left : int64_t(CopyBufferSize));
            if (dest.write(buf.get(), m) != long(m))
                ok = false;
            else
                left -= int64_t(m);
        }

        // Removal: skip -delta bytes of the source (past its end leaves the file ending at pos).
        if (ok && delta < 0) {
            int64_t skip = -int64_t(delta);
            while (ok && skip > 0) {
                int32_t step = skip > INT32_MAX ? INT32_MAX : int32_t(skip);
                if (source.seek(step, SeekCurrent) != 0) ok = false;
                skip -= step;
            }
        }

        if (ok) ok = copyRest(source, dest, buf.get());
        (void)source.close();
        if (dest.close() != 0) ok = false;
    }

    if (!ok) {
        // One atomic rename puts the previous contents back over the incomplete file.
        if (dos::replaceFile(backup, host) == dos::DosError::None) {
            result = SpliceOutcome::Restored;
        } else {
            result = SpliceOutcome::BackupOnly;
        }
        return -1;
    }
    if (!keepBackup) (void)removeFile(backup);
    result = SpliceOutcome::Done;
    return 0;
}

}  // namespace pxmoor
