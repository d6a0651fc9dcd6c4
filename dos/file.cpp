/*
 * Carries out file operations through a Backend and turns errno values into DosError. An operation
 * that can be made to fail asks fault::hit() first, then resolves the name or uses the descriptor,
 * and repeats calls that a signal interrupted. A File owns its descriptor, with -1 for closed, and
 * keeps the last error of its calls in error_. Large writes can start a helper thread that pushes
 * data to the disk early; it uses the same descriptor, so it is joined before every sync and
 * close.
 */
#include "dos/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "dos/backend.h"
#include "dos/fault.h"
#include "dos/memory.h"
#include "dos/path.h"

namespace dos {

const char* describe(DosError error) {
    switch (error) {
        case DosError::None:
            return "no error";
        case DosError::FileNotFound:
            return "file not found";
        case DosError::PathNotFound:
            return "path not found";
        case DosError::AccessDenied:
            return "access denied";
        case DosError::SharingViolation:
            return "sharing violation";
        case DosError::TooManyFiles:
            return "too many files";
        case DosError::DiskFull:
            return "disk full";
        case DosError::BadName:
            return "bad file name";
        case DosError::NoMemory:
            return "out of memory";
        case DosError::IoError:
            return "input/output error";
    }
    // Reached only by a value outside the enumeration; without a default case, compilers can warn
    // about an enumerator that was forgotten above.
    return "unknown error";
}

// `creating` matters for ENOSPC alone: no room for a new folder entry is TooManyFiles, no room for
// data is DiskFull.
DosError errorFromErrno(int err, bool creating) {
    switch (err) {
        case 0:
            return DosError::None;
        case ENOENT:
            return DosError::FileNotFound;
        case ENOTDIR:
            return DosError::PathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case EEXIST:
        case ENXIO:
        case ELOOP:
            return DosError::AccessDenied;
        case EBUSY:
        case ETXTBSY:
        case EAGAIN:
        case EDEADLK:
            return DosError::SharingViolation;
        case EMFILE:
        case ENFILE:
            return DosError::TooManyFiles;
        case ENOSPC:
            return creating ? DosError::TooManyFiles : DosError::DiskFull;
        case EDQUOT:
        case EFBIG:
            return DosError::DiskFull;
        case ENAMETOOLONG:
        case EINVAL:
        case EILSEQ:
            return DosError::BadName;
        case ENOMEM:
            return DosError::NoMemory;
        default:
            return DosError::IoError;
    }
}

namespace {

// ENOENT means "path not found" when the folder that should hold the file is missing.
DosError notFoundClass(const std::string& hostPath) {
    size_t slash = hostPath.rfind('/');
    // A bare name has no folder to test and the root exists, so "/x" is a missing file. For
    // "/a/b/x" the folder "/a/b" decides.
    if (slash == std::string::npos || slash == 0) return DosError::FileNotFound;
    struct stat st;
    std::string folder = hostPath.substr(0, slash);
    if (detail::backend().stat(folder, st) != 0 || !S_ISDIR(st.st_mode))
        return DosError::PathNotFound;
    return DosError::FileNotFound;
}

}  // namespace

DosError errorForPath(int err, const std::string& hostPath, bool creating) {
    // `err` is a copy, so the stat call in notFoundClass() may change errno without harm.
    if (err == ENOENT) return notFoundClass(hostPath);
    return errorFromErrno(err, creating);
}

// Sets the disk to work on the data written so far whenever it is asked to, on a thread of
// its own: starting the writeback blocks while the kernel allocates and submits the blocks.
struct File::Writeback {
    explicit Writeback(int descriptor) : fd(descriptor) {}
    // A request still waiting is dropped, since run() looks at `stop` first. The join guarantees
    // that the thread no longer uses the descriptor when the owner goes on to close it. joinable()
    // is false when the thread could not be started.
    ~Writeback() {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        changed.notify_one();
        if (thread.joinable()) thread.join();
    }
    void ask() {
        {
            std::lock_guard<std::mutex> lock(m);
            wanted = true;
        }
        changed.notify_one();
    }
    void run() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            changed.wait(lock, [this] { return wanted || stop; });
            if (stop) return;
            // Cleared before the lock is released, so a request that arrives during the writeback
            // is kept and causes another round. Several requests in that time merge into one.
            wanted = false;
            lock.unlock();
            // Its failures, if any, come back from the sync.
            detail::backendOf(fd).startWriteback(fd);
            lock.lock();
        }
    }

    const int fd;
    std::mutex m;
    std::condition_variable changed;
    bool wanted = false, stop = false;
    std::thread thread;
};

void File::EndWriteback::operator()(Writeback* w) const {
    // Defined here because deleting needs the complete type, and Writeback is defined only in this
    // file.
    delete w;
}

void File::endWriteback() {
    writeback_.reset();
}

File::~File() {
    // Must come before the close: the number could be given to another file while the thread still
    // uses it. A close failure is lost here, so a caller who needs to know it calls close() first.
    // This close is not counted as a fault operation either.
    endWriteback();
    if (fd_ >= 0) detail::backendOf(fd_).close(fd_);
}

File::File(File&& other) noexcept
    : fd_(other.fd_),
      error_(other.error_),
      writebackEvery_(other.writebackEvery_),
      unstarted_(other.unstarted_),
      writeback_(std::move(other.writeback_)) {
    // Leaves `other` closed, so its destructor does not close the descriptor a second time. The
    // helper thread survives the move, as it refers to the Writeback on the heap and not to the
    // File.
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The old thread and descriptor go first, in that order; assigning writeback_ further down
        // would end the thread only after its descriptor was closed.
        endWriteback();
        if (fd_ >= 0) detail::backendOf(fd_).close(fd_);
        fd_ = other.fd_;
        error_ = other.error_;
        writebackEvery_ = other.writebackEvery_;
        unstarted_ = other.unstarted_;
        writeback_ = std::move(other.writeback_);
        other.fd_ = -1;
    }
    return *this;
}

// On failure returns a closed File and puts the reason in `error`, if given. The fault check comes
// before the name check, so an open with an empty name is counted too.
File File::open(const std::string& name, unsigned access, Create create, DosError* error) {
    DosError dummy;
    DosError& err = error ? *error : dummy;
    err = DosError::None;
    if (fault::hit(fault::Op::Open, err)) return File();
    if (name.empty()) {
        err = DosError::FileNotFound;
        return File();
    }
    std::string host = resolvePath(name);
    detail::Backend& fs = detail::backend();
    // A FIFO, a device or a folder is refused before it is opened (opening a device can do
    // something), and again after the open for one swapped in between.
    struct stat st;
    // A failing stat is no refusal: the file may be about to be created, and otherwise the open
    // below yields the reason.
    if (fs.stat(host, st) == 0 && !S_ISREG(st.st_mode)) {
        err = DosError::AccessDenied;
        return File();
    }
    // Without blocking, so that a FIFO or a device named here is refused, not waited on.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if ((access & AccessRead) && (access & AccessWrite))
        flags |= O_RDWR;
    else if (access & AccessWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    switch (create) {
        case Create::No:
            break;
        case Create::IfMissing:
            flags |= O_CREAT;
            break;
        case Create::Truncate:
            flags |= O_CREAT | O_TRUNC;
            break;
        case Create::Exclusive:
            // An existing name then fails with EEXIST, which becomes AccessDenied.
            flags |= O_CREAT | O_EXCL;
            break;
    }
    int fd;
    do {
        fd = fs.open(host, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        err = errorForPath(errno, host, create != Create::No);
        return File();
    }
    // A folder opens for reading on Linux; DOS refuses it, and anything else that is not
    // a plain file of bytes.
    if (fs.fstat(fd, st) != 0 || !S_ISREG(st.st_mode)) {
        fs.close(fd);
        err = DosError::AccessDenied;
        return File();
    }
    // Non-blocking mode was wanted only for the open itself; the descriptor is handed out without
    // it.
    fs.clearNonblocking(fd);
    return File(fd);
}

namespace {

// Reads up to n bytes, from `offset` on without moving the position (or, when offset is
// negative, from the position); fewer only at the end of the file. -1 on an error, whose
// reason goes to `error`.
long long readFully(int fd, void* buf, size_t n, long long offset, DosError& error) {
    detail::Backend& fs = detail::backendOf(fd);
    size_t done = 0;
    auto* p = static_cast<unsigned char*>(buf);
    // One call may deliver less than asked, so only a result of 0 is taken as the end. With 40
    // bytes left and n = 100, the first call may give 40, the next gives 0, and the result is 40.
    while (done < n) {
        ssize_t r = offset < 0 ? fs.read(fd, p + done, n - done)
                               : fs.pread(fd, p + done, n - done, off_t(offset + (long long)done));
        if (r < 0) {
            if (errno == EINTR) continue;
            error = errorFromErrno(errno);
            // Bytes read before the error stay in the buffer, but their number is not reported.
            return -1;
        }
        if (r == 0) break;
        done += size_t(r);
    }
    return (long long)done;
}

}  // namespace

// A closed file gives -1 without touching error_.
long long File::read(void* buf, size_t n) {
    if (fd_ < 0) return -1;
    if (fault::hit(fault::Op::Read, error_)) return -1;
    return readFully(fd_, buf, n, -1, error_);
}

// Leaves the position and error_ alone; the reason goes to the caller's variable. That variable is
// not set for a closed file or a negative offset.
long long File::readAt(long long offset, void* buf, size_t n, DosError& error) const {
    if (fd_ < 0 || offset < 0) return -1;
    if (fault::hit(fault::Op::Read, error)) return -1;
    return readFully(fd_, buf, n, offset, error);
}

// Returns n or -1, never a partial count. After -1, part of the data may be in the file and the
// position may have moved.
long long File::write(const void* buf, size_t n) {
    if (fd_ < 0) return -1;
    long long allowed = (long long)n;
    DosError injected = DosError::None;
    bool fail = fault::hit(fault::Op::Write, injected, (long long)n, &allowed);
    // An injected failure still stores the bytes it allows: a short write of 10 stores 5 and then
    // reports DiskFull below.
    size_t want = fail ? size_t(allowed) : n;
    size_t done = 0;
    auto* p = static_cast<const unsigned char*>(buf);
    while (done < want) {
        ssize_t r = detail::backendOf(fd_).write(fd_, p + done, want - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            error_ = errorFromErrno(errno);
            return -1;
        }
        // Treated as a full disk; going round again without progress could loop forever.
        if (r == 0) {
            error_ = DosError::DiskFull;
            return -1;
        }
        done += size_t(r);
    }
    if (fail) {
        error_ = injected;
        return -1;
    }
    // Counts the bytes since the last request. With a step of 1000 and writes of 400, the third
    // write brings 1200, asks for writeback and starts again from 0. A step of 0 turns this off.
    if (writebackEvery_ != 0 && (unstarted_ += n) >= writebackEvery_) {
        unstarted_ = 0;
        if (!writeback_) {
            // Without a thread to be had, the sync does all the work, as without writeback.
            std::unique_ptr<Writeback, EndWriteback> w(new (std::nothrow) Writeback(fd_));
            try {
                if (w) w->thread = std::thread([p = w.get()] { p->run(); });
            } catch (const std::system_error&) {
            }
            // If no thread could be had, the step becomes 0 and later writes do not try again.
            if (w && w->thread.joinable())
                writeback_ = std::move(w);
            else
                writebackEvery_ = 0;
        }
        if (writeback_) writeback_->ask();
    }
    return (long long)n;
}

long long File::seek(long long offset, Whence whence) {
    if (fd_ < 0) return -1;
    if (fault::hit(fault::Op::Seek, error_)) return -1;
    int w = whence == Whence::Start ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
    off_t r = detail::backendOf(fd_).lseek(fd_, off_t(offset), w);
    if (r < 0) {
        error_ = errorFromErrno(errno);
        return -1;
    }
    return (long long)r;
}

// Not counted as a seek by the fault layer, and a failure leaves error_ as it was.
long long File::tell() const {
    if (fd_ < 0) return -1;
    return (long long)detail::backendOf(fd_).lseek(fd_, 0, SEEK_CUR);
}

long long File::size() const {
    if (fd_ < 0) return -1;
    struct stat st;
    if (detail::backendOf(fd_).fstat(fd_, st) != 0) return -1;
    return (long long)st.st_size;
}

bool File::atEnd() const {
    if (fd_ < 0) return true;
    long long pos = tell();
    long long len = size();
    // Failures count as the end, so a loop that runs until atEnd() stops. The position can lie
    // past the length after a seek, hence >= and not ==.
    return pos < 0 || len < 0 || pos >= len;
}

bool File::sync() {
    if (fd_ < 0) return false;
    // Waits for a writeback under way and drops a waiting one, since fsync covers that data too.
    // The step stays set, so later writes can start a new thread.
    endWriteback();
    if (fault::hit(fault::Op::Sync, error_)) return false;
    if (detail::backendOf(fd_).fsync(fd_) != 0) {
        error_ = errorFromErrno(errno);
        return false;
    }
    return true;
}

bool File::close() {
    endWriteback();
    if (fd_ < 0) return true;
    int fd = fd_;
    // Cleared before the result is known: Linux releases the descriptor even when close fails, and
    // a second try could hit another file that got the same number.
    fd_ = -1;
    DosError injected;
    bool fail = fault::hit(fault::Op::Close, injected);
    // Done even when a failure is injected, so that the descriptor does not leak. A real error
    // takes precedence over the injected one.
    if (detail::backendOf(fd).close(fd) != 0) {
        error_ = errorFromErrno(errno);
        return false;
    }
    if (fail) {
        error_ = injected;
        return false;
    }
    return true;
}

// Copies from the source's position to the target's. Returns the bytes copied, fewer than n if the
// source ends, or -1 with the reason in to.error_, even when reading failed. After -1 part of the
// data may already be in the target.
long long copyRange(File& from, File& to, long long n) {
    if (from.fd_ < 0 || to.fd_ < 0 || n < 0) return -1;
    // No more than the source holds, so that a byte limit counts only bytes really copied.
    const long long left = from.size() - from.tell();
    // With size 100, position 70 and n = 50, 30 remain. A position past the end gives 0. If size
    // or position is unknown, n stands and the end of the source stops the copy.
    if (from.size() >= 0 && from.tell() >= 0) n = std::min(n, std::max(0LL, left));
    constexpr size_t Step = size_t(1) << 30;  // copy_file_range moves at most this per call
    constexpr size_t BufferSize = size_t(1) << 20;
    std::unique_ptr<unsigned char[]> buffer;
    bool kernel = !fault::lacking(fault::Lack::KernelCopy);
    detail::Backend& fs = detail::backendOf(from.fd_);
    long long done = 0;
    while (done < n) {
        const size_t want = size_t(std::min<long long>(n - done, (long long)Step));
        long long allowed = (long long)want;
        DosError injected = DosError::None;
        // Each step of up to 1 GiB counts as one write, whichever way the bytes are moved: 2.5 GiB
        // make three.
        const bool fail = fault::hit(fault::Op::Write, injected, (long long)want, &allowed);
        size_t part = fail ? size_t(allowed) : want;
        size_t moved = 0;
        while (moved < part) {
            ssize_t r = -1;
            if (kernel) {
                r = fs.copyFileRange(from.fd_, to.fd_, part - moved);
                if (r < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                              errno == EOPNOTSUPP || errno == EBADF || errno == EPERM)) {
                    // These errors mean that the kernel cannot copy between this pair of files.
                    // The same bytes are tried again through the buffer, which then serves the
                    // rest of the call.
                    kernel = false;
                    continue;
                }
            } else {
                if (!buffer) {
                    // Allocated only once the kernel copy is out of use, then kept for the
                    // following rounds.
                    buffer = tryMakeArray<unsigned char>(BufferSize);
                    if (!buffer) {
                        to.error_ = DosError::NoMemory;
                        return -1;
                    }
                }
                r = fs.read(from.fd_, buffer.get(), std::min(BufferSize, part - moved));
                if (r > 0) {
                    for (ssize_t put = 0; put < r;) {
                        ssize_t w = detail::backendOf(to.fd_).write(to.fd_, buffer.get() + put,
                                                                    size_t(r - put));
                        // Retried here and not in the outer loop, which would read the next bytes
                        // and lose those still in the buffer.
                        if (w < 0 && errno == EINTR) continue;
                        if (w <= 0) {
                            to.error_ = w < 0 ? errorFromErrno(errno) : DosError::DiskFull;
                            return -1;
                        }
                        put += w;
                    }
                }
            }
            if (r < 0) {
                if (errno == EINTR) continue;
                to.error_ = errorFromErrno(errno);
                return -1;
            }
            if (r == 0) return done + (long long)moved;  // the source ended
            moved += size_t(r);
        }
        done += (long long)moved;
        if (fail) {
            to.error_ = injected;
            return -1;
        }
    }
    return done;
}

DosError removeFile(const std::string& name) {
    DosError err;
    if (fault::hit(fault::Op::Remove, err)) return err;
    std::string host = resolvePath(name);
    detail::Backend& fs = detail::backend();
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a folder is no folder here and the link
    // itself is removed.
    if (fs.lstat(host, st) == 0 && S_ISDIR(st.st_mode)) return DosError::AccessDenied;
    if (fs.unlink(host) != 0) return errorForPath(errno, host, false);
    return DosError::None;
}

namespace {

DosError renameImpl(const std::string& oldName, const std::string& newName, bool replace) {
    DosError err;
    if (fault::hit(fault::Op::Rename, err)) return err;
    std::string from = resolvePath(oldName);
    std::string to = resolvePath(newName);
    detail::Backend& fs = detail::backend();
    struct stat st;
    // Testing the source first assigns the blame: a missing source is classed by its own folder,
    // while a not-found error from the rename below is classed by the target's folder.
    if (fs.lstat(from, st) != 0) return errorForPath(errno, from, false);
    // rename would silently replace an existing target. A dangling link counts as existing, and
    // renaming a file to its own name is let through.
    if (!replace && from != to && fs.lstat(to, st) == 0) return DosError::AccessDenied;
    if (fs.rename(from, to) != 0) return errorForPath(errno, to, false);
    return DosError::None;
}

}  // namespace

DosError renameFile(const std::string& oldName, const std::string& newName) {
    return renameImpl(oldName, newName, false);
}

DosError replaceFile(const std::string& oldName, const std::string& newName) {
    return renameImpl(oldName, newName, true);
}

// True for folders and devices as well, and false for a dangling link, because stat follows links.
// A stat that fails for another reason, such as no permission, also gives false.
bool fileExists(const std::string& name) {
    struct stat st;
    return !name.empty() && detail::backend().stat(resolvePath(name), st) == 0;
}

NameInfo inspectName(const std::string& name) {
    struct stat st;
    NameInfo info;
    if (name.empty() || detail::backend().stat(resolvePath(name), st) != 0) return info;
    info.kind = S_ISREG(st.st_mode)   ? NameKind::File
                : S_ISDIR(st.st_mode) ? NameKind::Folder
                                      : NameKind::Other;
    // Read-only means that nobody has a write bit: 0444 is, 0644 is not. Whether the current user
    // may write is not examined.
    info.readOnly = (st.st_mode & 0222) == 0;
    return info;
}

bool isDirectory(const std::string& name) {
    struct stat st;
    return !name.empty() && detail::backend().stat(resolvePath(name), st) == 0 &&
           S_ISDIR(st.st_mode);
}

}  // namespace dos
