#include "dos/replace.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "dos/backend.h"
#include "dos/fault.h"
#include "dos/path.h"

namespace dos {

// The helpers below make Files of descriptors they open themselves.
struct FileAccess {
    static File adopt(int fd) { return File(fd); }
};

namespace {

// New contents are synced before they replace the target: the disk starts on them every
// this many bytes, while the rest is still being made, so that the sync waits for the tail.
// A smaller file is synced faster than a thread to start it early starts.
constexpr size_t WritebackEvery = size_t(1) << 20;

// ---- named temporaries that a signal must remove ----

constexpr int MaxPending = 16;
char pendingPaths[MaxPending][PATH_MAX];
volatile sig_atomic_t pendingUsed[MaxPending];

int registerTemporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < MaxPending; ++i)
        if (!pendingUsed[i]) {
            std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
            std::atomic_signal_fence(std::memory_order_seq_cst);  // the name before the flag
            pendingUsed[i] = 1;
            return i;
        }
    return -1;
}

void unregisterTemporary(const std::string& path) {
    for (int i = 0; i < MaxPending; ++i)
        if (pendingUsed[i] && path == pendingPaths[i]) pendingUsed[i] = 0;
}

// A name the replacement owns for a while; removed (and forgotten) unless released.
struct TempName {
    std::string path;
    ~TempName() { drop(); }
    void take(std::string p) {
        path = std::move(p);
        // A signal removes names of the host's alone; a memory disk's vanish with the process.
        if (&detail::backend() == &detail::hostBackend()) (void)registerTemporary(path);
    }
    void drop() {
        if (path.empty()) return;
        detail::backend().unlink(path);
        release();
    }
    void release() {
        unregisterTemporary(path);
        path.clear();
    }
    // Takes over a name that `other` owned (and registered).
    void takeFrom(TempName& other) {
        drop();
        path = std::move(other.path);
        other.path.clear();
    }
};

constexpr int CleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds back the signals that remove temporaries while a name is made and registered, so
// that none can end the program in between and leave the name behind.
class HoldSignals {
  public:
    HoldSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : CleanedSignals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~HoldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;

  private:
    sigset_t previous_;
};

void onCleanupSignal(int sig) {
    removePendingTemporaries();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// ---- host names ----

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string inFolder(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Follows symlinks at the last component until a name that is not a link (or does not
// exist); false with ELOOP in errno for a chain that does not end.
bool followLinks(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (detail::backend().lstat(path, st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char buf[PATH_MAX];
        ssize_t n = detail::backend().readlink(path, buf, sizeof buf - 1);
        if (n < 0) return false;
        std::string link(buf, size_t(n));
        path = link.front() == '/' ? link : inFolder(folderOf(path), link);
    }
    errno = ELOOP;
    return false;
}

std::string randomTempName(const std::string& folder, const std::string& prefix) {
    static std::mt19937 rng{std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, "%.8s%06X.TMP", prefix.c_str(), unsigned(rng() & 0xFFFFFF));
    return inFolder(folder, name);
}

// A new, empty file in `folder` with `mode` under the umask: unnamed where the file system
// has such files, else a named temporary created exclusively (never through a link), its
// name in `named`.
int createTemp(const std::string& folder, const std::string& prefix, TempName& named, mode_t mode) {
    detail::Backend& fs = detail::backend();
    if (!fault::lacking(fault::Lack::UnnamedFiles) && fs.unnamedFilesLinkable()) {
        int fd = fs.open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno == ENOENT || errno == EACCES || errno == EROFS || errno == ENOSPC ||
            errno == EDQUOT || errno == EMFILE || errno == ENFILE || errno == ENOTDIR)
            return -1;
    }
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = randomTempName(folder, prefix);
        HoldSignals held;
        int fd = fs.open(name, O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            named.take(name);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Gives the unnamed file open as `fd` a fresh temporary name in `folder`.
int linkUnnamed(int fd, const std::string& folder, const std::string& prefix, TempName& out) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = randomTempName(folder, prefix);
        HoldSignals held;
        if (detail::backendOf(fd).linkOpen(fd, name) == 0) {
            out.take(name);
            return 0;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// A second name for the existing file `path`, under a fresh temporary name.
int linkExisting(const std::string& path, const std::string& folder, const std::string& prefix,
                 TempName& out) {
    if (fault::lacking(fault::Lack::HardLinks)) {
        errno = EPERM;  // what a file system without hard links answers
        return -1;
    }
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = randomTempName(folder, prefix);
        HoldSignals held;
        if (detail::backend().link(path, name) == 0) {
            out.take(name);
            return 0;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

bool noHardLinks(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == EXDEV;
}

// Gives the new file the mode, and where the caller may set them the owner and group, of
// the file `st` describes. The owner first: changing it clears the set-id bits that the
// mode then restores.
void copyAttributes(int fd, const struct stat& st) {
    detail::Backend& fs = detail::backendOf(fd);
    (void)fs.fchown(fd, st.st_uid, st.st_gid);
    (void)fs.fchmod(fd, st.st_mode & 07777);
}

DosError failure(const File& a, const File& b) {
    if (a.lastError() != DosError::None) return a.lastError();
    if (b.lastError() != DosError::None) return b.lastError();
    return DosError::IoError;
}

// A symlink of the same text as the link `path`, under a fresh temporary name in `folder`.
DosError copyOfLink(const std::string& path, const std::string& folder, const std::string& prefix,
                    TempName& out) {
    char text[PATH_MAX];
    ssize_t n = detail::backend().readlink(path, text, sizeof text - 1);
    if (n < 0) return errorForPath(errno, path, false);
    text[n] = '\0';
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = randomTempName(folder, prefix);
        HoldSignals held;
        if (detail::backend().symlink(text, name) == 0) {
            out.take(name);
            return DosError::None;
        }
        if (errno != EEXIST) return errorForPath(errno, name, true);
    }
    return DosError::AccessDenied;
}

// A complete copy of the file `path` (its mode and owner too; a link is copied as a link),
// flushed to the disk, under a fresh temporary name in `folder`: a backup where hard links
// are impossible.
DosError copyOf(const std::string& path, const std::string& folder, const std::string& prefix,
                TempName& out) {
    DosError err = DosError::None;
    if (fault::hit(fault::Op::Open, err)) return err;
    detail::Backend& fs = detail::backend();
    struct stat lst;
    if (fs.lstat(path, lst) == 0 && S_ISLNK(lst.st_mode))
        return copyOfLink(path, folder, prefix, out);
    int sfd = fs.open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (sfd < 0) return errorForPath(errno, path, false);
    File source = FileAccess::adopt(sfd);
    struct stat st;
    if (fs.fstat(sfd, st) != 0 || !S_ISREG(st.st_mode)) return DosError::AccessDenied;
    TempName named;
    int cfd = createTemp(folder, prefix, named, 0600);
    if (cfd < 0) return errorForPath(errno, inFolder(folder, prefix), true);
    File copy = FileAccess::adopt(cfd);
    if (copyRange(source, copy, st.st_size) != st.st_size) return failure(copy, source);
    copyAttributes(cfd, st);
    if (!copy.sync()) return failure(copy, source);
    if (named.path.empty()) {
        if (fault::hit(fault::Op::Link, err)) return err;
        if (linkUnnamed(cfd, folder, prefix, out) != 0) return errorForPath(errno, path, true);
    } else {
        out.takeFrom(named);
    }
    return DosError::None;
}

// A second complete name of the file at `path`, under a fresh temporary name in `folder`:
// a hard link, or a copy where the file system has none.
DosError spareName(const std::string& path, const std::string& folder, const std::string& prefix,
                   TempName& out) {
    DosError err = DosError::None;
    if (fault::hit(fault::Op::Link, err)) return err;
    if (linkExisting(path, folder, prefix, out) == 0) return DosError::None;
    if (!noHardLinks(errno)) return errorForPath(errno, path, true);
    return copyOf(path, folder, prefix, out);
}

void syncFolder(const std::string& folder) {
    DosError ignored;
    if (fault::hit(fault::Op::Sync, ignored)) return;
    detail::backend().syncFolder(folder);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void removePendingTemporaries() {
    for (int i = 0; i < MaxPending; ++i)
        if (pendingUsed[i]) {
            ::unlink(pendingPaths[i]);  // the host's: only its names are registered
            pendingUsed[i] = 0;
        }
}

void prepareProcess() {
    std::signal(SIGXFSZ, SIG_IGN);
    for (int sig : CleanedSignals) {
        // A signal the program was started to ignore (nohup) stays ignored.
        struct sigaction before {};
        if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onCleanupSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

Replacement::~Replacement() {
    abandon();
}

Replacement::Replacement(Replacement&& other) noexcept
    : file_(std::move(other.file_)),
      target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      tempName_(std::move(other.tempName_)),
      prefix_(std::move(other.prefix_)),
      streaming_(other.streaming_),
      existed_(other.existed_) {
    other.tempName_.clear();
}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
    if (this != &other) {
        abandon();
        file_ = std::move(other.file_);
        target_ = std::move(other.target_);
        folder_ = std::move(other.folder_);
        tempName_ = std::move(other.tempName_);
        prefix_ = std::move(other.prefix_);
        streaming_ = other.streaming_;
        existed_ = other.existed_;
        other.tempName_.clear();
    }
    return *this;
}

void Replacement::abandon() {
    (void)file_.close();
    if (!tempName_.empty()) {
        detail::backend().unlink(tempName_);
        unregisterTemporary(tempName_);
        tempName_.clear();
    }
}

Replacement Replacement::begin(const std::string& target, const ReplaceOptions& options,
                               DosError* error) {
    DosError dummy;
    DosError& err = error ? *error : dummy;
    err = DosError::None;
    Replacement r;
    if (fault::hit(fault::Op::Open, err)) return r;
    if (target.empty()) {
        err = DosError::FileNotFound;
        return r;
    }
    std::string path = resolvePath(target);
    detail::Backend& fs = detail::backend();
    if (options.allowStream &&
        (path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1")) {
        // Standard output is written where it stands: a file that `>>` opened keeps what it
        // held, and a pipe or terminal gets the bytes as they come.
        int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            err = DosError::AccessDenied;
            return r;
        }
        r.file_ = File(fd);
        r.target_ = path;
        r.streaming_ = true;
        return r;
    }
    // What the name leads to, judged before the links are walked by hand: the names of a
    // descriptor lead through links of /proc that only the kernel can follow.
    struct stat st;
    if (fs.stat(path, st) == 0 && !S_ISREG(st.st_mode)) {
        if (!options.allowStream || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
            err = DosError::AccessDenied;
            return r;
        }
        int fd;
        do {
            fd = fs.open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            err = errorForPath(errno, path, false);
            return r;
        }
        r.file_ = File(fd);
        // Swapped for a file between the two calls: writing into it would keep its old tail.
        if (fs.fstat(fd, st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
            (void)r.file_.close();
            err = DosError::AccessDenied;
            return r;
        }
        r.target_ = path;
        r.streaming_ = true;
        return r;
    }
    if (!followLinks(path)) {
        err = errorForPath(errno, path, true);
        return r;
    }
    r.existed_ = fs.stat(path, st) == 0;
    if (!r.existed_ && errno != ENOENT) {
        err = errorForPath(errno, path, true);
        return r;
    }
    // A read-only file is refused also for root, who could write it regardless.
    if (r.existed_ &&
        (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || fs.mayWrite(path) != 0)) {
        err = DosError::AccessDenied;
        return r;
    }
    r.target_ = path;
    r.folder_ = folderOf(path);
    r.prefix_ = options.tempPrefix;
    TempName named;
    // The new contents of an existing file are for its owner alone until commit gives them
    // the file's mode; a new file's are what it will be, the usual mode under the umask.
    int fd = createTemp(r.folder_, r.prefix_, named, r.existed_ ? 0600 : 0666);
    if (fd < 0) {
        err = errorForPath(errno, path, true);
        return r;
    }
    r.file_ = File(fd);
    r.file_.startWritebackEvery(WritebackEvery);
    r.tempName_ = named.path;
    named.path.clear();  // owned by the replacement now, still registered for signals
    return r;
}

DosError Replacement::commit(const std::string& backupPath) {
    if (!file_.isOpen()) return DosError::IoError;
    if (streaming_) {
        if (file_.close()) return DosError::None;
        return file_.lastError() == DosError::None ? DosError::IoError : file_.lastError();
    }
    auto fail = [this](DosError e) {
        abandon();
        return e == DosError::None ? DosError::IoError : e;
    };

    // The target as it is now; a name that became something else than a file is refused.
    detail::Backend& fs = detail::backend();
    struct stat current;
    const bool exists = fs.lstat(target_, current) == 0;
    if (!exists && errno != ENOENT) return fail(errorForPath(errno, target_, true));
    if (exists) {
        if (!S_ISREG(current.st_mode) || (current.st_mode & 0222) == 0)
            return fail(DosError::AccessDenied);
        copyAttributes(file_.fd_, current);
    } else if (existed_) {
        // Gone since begin: a new file after all, with the usual mode, not the private one.
        (void)detail::backendOf(file_.fd_).fchmod(file_.fd_, 0666 & ~fs.umask());
    }
    if (!file_.sync()) return fail(file_.lastError());

    DosError err = DosError::None;
    // The new file under a temporary name of its own, ready to be renamed over the target.
    TempName fresh;
    if (!tempName_.empty()) {
        fresh.path = tempName_;  // registered already
        tempName_.clear();
    } else {
        if (fault::hit(fault::Op::Link, err)) return fail(err);
        if (linkUnnamed(file_.fd_, folder_, prefix_, fresh) != 0)
            return fail(errorForPath(errno, target_, true));
    }

    // The backup: the older one is kept under a temporary name until the target is in place,
    // so that a failure can put it back; then the backup's name is given to the current file.
    TempName older;
    bool backupMade = false, hadBackup = false;
    if (exists && !backupPath.empty()) {
        const std::string backupFolder = folderOf(backupPath);
        struct stat b;
        hadBackup = fs.lstat(backupPath, b) == 0;
        if (!hadBackup && errno != ENOENT) return fail(errorForPath(errno, backupPath, true));
        if (hadBackup && S_ISDIR(b.st_mode)) return fail(DosError::AccessDenied);
        // A backup that is the current file already (another name of it) stays as it is.
        if (!hadBackup || !sameFile(b, current)) {
            if (hadBackup) {
                err = spareName(backupPath, backupFolder, prefix_, older);
                if (err != DosError::None) return fail(err);
            }
            TempName backup;
            err = spareName(target_, backupFolder, prefix_, backup);
            if (err != DosError::None) return fail(err);
            if (fault::hit(fault::Op::Rename, err)) return fail(err);
            if (fs.rename(backup.path, backupPath) != 0)
                return fail(errorForPath(errno, backupPath, true));
            backup.release();
            backupMade = true;
            // The flush of the target's folder at the end does not cover a backup in another
            // folder: it is made durable before the target's name moves on, or a power cut
            // could keep the new target and lose the version it replaced.
            if (backupFolder != folder_) syncFolder(backupFolder);
        }
    }

    auto undoBackup = [&] {
        if (!backupMade) return;
        if (!older.path.empty()) {
            if (fs.rename(older.path, backupPath) == 0) older.release();
        } else if (!hadBackup) {
            fs.unlink(backupPath);  // the current file keeps its own name
        }
    };
    if (fault::hit(fault::Op::Rename, err)) {
        undoBackup();
        return fail(err);
    }
    if (fs.rename(fresh.path, target_) != 0) {
        DosError why = errorForPath(errno, target_, true);
        undoBackup();
        return fail(why);
    }
    fresh.release();
    older.drop();
    (void)file_.close();
    // The rename is done: a folder that cannot be flushed does not undo the save.
    syncFolder(folder_);
    return DosError::None;
}

}  // namespace dos
