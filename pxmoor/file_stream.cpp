#include "pxmoor/file_stream.h"

#include "dos/cp437.h"
#include "dos/path.h"

namespace pxmoor {

namespace {

dos::File openStream(const std::string& name, unsigned mode, dos::DosError& error) {
    unsigned access = (mode & ModeWrite)
                          ? ((mode & ModeRead) ? dos::AccessReadWrite : dos::AccessWrite)
                          : dos::AccessRead;
    dos::File f = dos::File::open(name, access, dos::Create::No, &error);
    if (!f.isOpen() && (mode & ModeWrite))
        f = dos::File::open(name, access, dos::Create::IfMissing, &error);
    return f;
}

// The reason a failed transfer between two files left in one of them.
dos::DosError errorOf(const dos::File& to, const dos::File& from) {
    return to.lastError() != dos::DosError::None ? to.lastError() : from.lastError();
}

// The gap's bytes carry no meaning; zeros keep the file reproducible.
constexpr size_t ZeroBlock = 65536;
const uint8_t zeros[ZeroBlock] = {};

// Copies all of `from` into `to` (both from their start), with the gap or the removal at
// pos. Every byte must arrive: an error or a short write fails it.
bool splice(dos::File& from, dos::File& to, int32_t pos, int32_t delta) {
    const long long size = from.size();
    if (size < 0 || pos < 0) return false;
    // A gap can only go inside the file (or at the start of an empty one).
    if (pos != 0 && pos >= size) return false;
    if (from.seek(0, dos::Whence::Start) != 0) return false;
    if (pos > 0 && dos::copyRange(from, to, pos) != pos) return false;
    using i64 = long long;
    for (i64 left = delta; left > 0;) {
        const size_t m = left < i64(ZeroBlock) ? size_t(left) : ZeroBlock;
        if (to.write(zeros, m) != i64(m)) return false;
        left -= i64(m);
    }
    // Removing more than follows leaves the file ending at pos.
    i64 rest = pos;
    if (delta < 0) rest -= i64(delta);
    if (rest >= size) return true;
    if (from.seek(rest, dos::Whence::Start) != rest) return false;
    return dos::copyRange(from, to, size - rest) == size - rest;
}

}  // namespace

dos::ReplaceOptions replaceOptions() {
    dos::ReplaceOptions options;
    options.tempPrefix = TempPrefix;
    return options;
}

FileStream::FileStream(const std::string& name, unsigned mode) {
    file_ = openStream(name, mode, openError_);
}

void FileStream::reopen(const std::string& name, unsigned mode) {
    (void)close();
    file_ = openStream(name, mode, openError_);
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
    const long long size = file_.size();
    if (size < 0 || file_.seek(0, dos::Whence::Start) != 0) return -1;
    dos::Replacement dest = dos::Replacement::begin(destName, replaceOptions());
    if (!dest.isOpen()) return -1;
    if (dos::copyRange(file_, dest.file(), size) != size) return -1;
    return dest.commit() == dos::DosError::None ? 0 : -1;
}

int removeFile(const std::string& name) {
    return dos::removeFile(name) == dos::DosError::None ? 0 : -1;
}

int renameFile(const std::string& oldName, const std::string& newName) {
    return dos::renameFile(oldName, newName) == dos::DosError::None ? 0 : -1;
}

std::string dosNameOfHostPath(const std::string& hostPath) {
    std::string name;
    const bool driveLike = hostPath.size() >= 2 && hostPath[1] == ':';
    if (hostPath.find('\\') == std::string::npos && !driveLike &&
        dos::utf8ToCp437Exact(hostPath, name) == dos::Cp437Mapping::Exact)
        return name;
    return dos::hostName(hostPath);
}

std::string backupName(const std::string& path, bool keepBackup) {
    dos::PathParts parts = dos::splitPath(path);
    parts.ext = (keepBackup && !dos::equalsIgnoreCase(parts.ext, ".bak")) ? ".bak" : ".$$$";
    return dos::joinPath(parts);
}

dos::Replacement spliceInto(dos::File& from, const std::string& target, int32_t pos, int32_t delta,
                            dos::DosError* error) {
    dos::DosError ignored = dos::DosError::None;
    dos::DosError& reason = error ? *error : ignored;
    reason = dos::DosError::None;
    if (pos < 0 || target.empty()) return {};
    dos::Replacement next = dos::Replacement::begin(target, replaceOptions(), &reason);
    if (!next.isOpen()) return {};
    if (!splice(from, next.file(), pos, delta)) {
        reason = errorOf(next.file(), from);
        return {};  // dropped with `next`
    }
    return next;
}

int spliceFile(const std::string& path, int32_t pos, int32_t delta, bool keepBackup) {
    if (pos < 0 || path.empty()) return -1;
    dos::File source = dos::File::open(path, dos::AccessRead, dos::Create::No);
    if (!source.isOpen()) return -1;
    dos::Replacement next = spliceInto(source, path, pos, delta);
    if (!next.isOpen()) return -1;
    // Named after the real file (a symlink stays a link), in the spelling found on disk.
    const std::string backup =
        keepBackup ? dos::resolvePath(backupName(dosNameOfHostPath(next.targetPath()), true))
                   : std::string();
    return next.commit(backup) == dos::DosError::None ? 0 : -1;
}

}  // namespace pxmoor
