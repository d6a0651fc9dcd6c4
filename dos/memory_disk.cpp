/*
 * Answers the file layer's calls from a tree of nodes in memory. While a disk is installed,
 * detail::backend() and detail::backendOf() hand out its Impl in place of the host backend; path
 * calls then go through split() and place() to a node, descriptor calls through opened() to an
 * Open that holds one. Those calls change the live names and data, and syncs copy these to their
 * synced twins, from which crash() builds the power-cut image. The public methods work on the same
 * tree, and one mutex guards it.
 */
#include "dos/memory_disk.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "dos/backend.h"

namespace dos {

namespace {

// A file or a folder. Names in folders hold shared pointers, so a file with two names (a
// hard link) is one node, and an unnamed file lives as long as a descriptor holds it.
struct Node {
    bool folder = false;
    uint64_t id = 0;
    mode_t mode = 0644;
    std::vector<uint8_t> data, synced;  // a file's bytes now and as of its last sync
    // The two maps share the child nodes, so syncing a folder fixes which names exist, not what
    // the files hold.
    std::map<std::string, std::shared_ptr<Node>> names, syncedNames;  // a folder's
};
using NodePtr = std::shared_ptr<Node>;

// Two descriptors on one file share the node, but each has its own position and access rights.
struct Open {
    NodePtr node;
    long long pos = 0;
    bool read = false, write = false;
};

// The folder a path's last name is looked up in, and that name; `node` is what the name
// holds, when anything. The root itself has no parent.
struct Place {
    NodePtr parent;
    std::string name;
    NodePtr node;
};

}  // namespace

struct MemoryDisk::Impl final : detail::Backend {
    // Not recursive: a method that holds it must not call one that locks, such as stat() or
    // crash(). split(), place(), opened() and addFd() expect it to be held.
    mutable std::mutex m;
    NodePtr root;
    std::vector<std::string> current;  // the current folder's components
    // The table owns its entries. A closed descriptor leaves a null slot, which opened() rejects
    // and addFd() fills again.
    std::vector<Open*> fds;            // by descriptor - MemoryFdBase
    uint64_t nextId = 1;
    mode_t mask = 022;  // the umask new files are made under; the host's is never read
    bool root_user = ::geteuid() == 0;
    bool crashedNow = false;
    // Null until crash() fills them, which is how get() and list() know there is no image.
    NodePtr killed, powerCut;

    Impl() { reset(); }
    ~Impl() override {
        for (Open* o : fds) delete o;
    }

    // Leaves fds and nextId alone: a descriptor still open keeps its old node alive, and new nodes
    // do not repeat earlier ids.
    void reset() {
        root = newNode(true);
        root->mode = 0755;
        current.clear();
        crashedNow = false;
        killed.reset();
        powerCut.reset();
    }

    NodePtr newNode(bool folder) {
        auto n = std::make_shared<Node>();
        n->folder = folder;
        n->id = nextId++;
        n->mode = folder ? 0755 : 0644;
        return n;
    }

    // The components of `path` from the root, "." and ".." taken out.
    std::vector<std::string> split(const std::string& path) const {
        std::vector<std::string> comps;
        // With current {a, b}, "../c/./d" starts as {a, b}, loses b to "..", skips "." and ends as
        // {a, c, d}.
        if (path.empty() || path[0] != '/') comps = current;
        size_t i = 0;
        while (i < path.size()) {
            size_t end = path.find('/', i);
            if (end == std::string::npos) end = path.size();
            std::string c = path.substr(i, end - i);
            i = end + 1;
            if (c.empty() || c == ".") continue;
            if (c == "..") {
                // Works on the text alone: "/gone/../x" becomes {x} and gone is not looked up, so
                // it need not exist. At the root ".." does nothing.
                if (!comps.empty()) comps.pop_back();
                continue;
            }
            comps.push_back(std::move(c));
        }
        return comps;
    }

    // Finds the place of `path` in the tree rooted at `top`; -1 with errno when a folder on
    // the way is missing (ENOENT) or is a file (ENOTDIR).
    int place(const NodePtr& top, const std::string& path, Place& out,
              bool syncedView = false) const {
        std::vector<std::string> comps = split(path);
        out = Place{};
        // No components means the root. Its parent stays null, so callers check the parent or rule
        // folders out before using it.
        if (comps.empty()) {
            out.node = top;
            return 0;
        }
        NodePtr at = top;
        // Walks all but the last component: for {a, b, c} it looks up a in the root and b in a,
        // leaving c to the lookup below.
        for (size_t k = 0; k + 1 < comps.size(); ++k) {
            const auto& names = syncedView ? at->syncedNames : at->names;
            auto it = names.find(comps[k]);
            if (it == names.end()) {
                errno = ENOENT;
                return -1;
            }
            if (!it->second->folder) {
                errno = ENOTDIR;
                return -1;
            }
            at = it->second;
        }
        out.parent = at;
        out.name = comps.back();
        const auto& names = syncedView ? at->syncedNames : at->names;
        auto it = names.find(out.name);
        // A missing last name is still success, with a null node. That lets open(), rename() and
        // link() put a new name there; callers that need a node check for it.
        if (it != names.end()) out.node = it->second;
        // A trailing separator names a folder.
        if (out.node && !out.node->folder && path.back() == '/') {
            errno = ENOTDIR;
            return -1;
        }
        return 0;
    }

    int fail(int err) const {
        errno = err;
        return -1;
    }
    bool down() const {
        if (!crashedNow) return false;
        errno = EIO;
        return true;
    }

    Open* opened(int fd) const {
        size_t i = size_t(fd - detail::MemoryFdBase);
        if (fd < detail::MemoryFdBase || i >= fds.size() || !fds[i]) return nullptr;
        return fds[i];
    }

    // Takes the lowest free slot: with slots 0 and 2 in use it gives MemoryFdBase + 1. With none
    // free it appends.
    int addFd(Open* o) {
        for (size_t i = 0; i < fds.size(); ++i)
            if (!fds[i]) {
                fds[i] = o;
                return detail::MemoryFdBase + int(i);
            }
        fds.push_back(o);
        return detail::MemoryFdBase + int(fds.size() - 1);
    }

    void fill(const Node& n, struct stat& st) const {
        std::memset(&st, 0, sizeof st);
        st.st_mode = (n.folder ? S_IFDIR : S_IFREG) | n.mode;
        st.st_ino = ino_t(n.id);
        st.st_dev = 0x4D44;
        st.st_nlink = 1;
        st.st_uid = ::geteuid();
        st.st_gid = ::getegid();
        st.st_size = off_t(n.data.size());
        st.st_blksize = 4096;
    }

    // Looks at the owner's write bit alone, matching fill(), which reports the process as owner:
    // mode 0444 refuses a write unless the process runs as root.
    bool writable(const Node& n) const { return root_user || (n.mode & 0200) != 0; }

    // ---- the backend ----

    int stat(const std::string& path, struct stat& st) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Place p;
        if (place(root, path, p) != 0) return -1;
        if (!p.node) return fail(ENOENT);
        fill(*p.node, st);
        return 0;
    }
    // symlink() always fails, so there is no link on which the two could differ.
    int lstat(const std::string& path, struct stat& st) override { return stat(path, st); }

    int open(const std::string& path, int flags, mode_t mode) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        const int acc = flags & O_ACCMODE;
        auto* o = new Open;
        o->read = acc == O_RDONLY || acc == O_RDWR;
        o->write = acc == O_WRONLY || acc == O_RDWR;
        // Frees the Open on the early returns below; release() hands it to the table on success.
        std::unique_ptr<Open> owned(o);
        Place p;
        if (place(root, path, p) != 0) return -1;
        // O_TMPFILE contains the O_DIRECTORY bit on Linux, so it is compared as a whole and tested
        // first; testing for any common bit would catch plain folder opens too.
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            if (!p.node) return fail(ENOENT);
            if (!p.node->folder) return fail(ENOTDIR);
            // No folder gets a name for this node. It lives through its descriptor until
            // linkOpen() names it.
            o->node = newNode(false);
            o->node->mode = mode & ~mask & 07777;
            return addFd(owned.release());
        }
        if (flags & O_DIRECTORY) {
            if (!p.node) return fail(ENOENT);
            if (!p.node->folder) return fail(ENOTDIR);
            o->node = p.node;
            return addFd(owned.release());
        }
        if (p.node) {
            if ((flags & O_CREAT) && (flags & O_EXCL)) return fail(EEXIST);
            if (p.node->folder) return fail(EISDIR);
            if (o->write && !writable(*p.node)) return fail(EACCES);
            o->node = p.node;
            // Clears the live bytes only. Until the next fsync() a power cut still brings back the
            // old synced content.
            if ((flags & O_TRUNC) && o->write) o->node->data.clear();
        } else {
            if (!(flags & O_CREAT)) return fail(ENOENT);
            if (!p.parent) return fail(EISDIR);
            o->node = newNode(false);
            // Mode 0666 under the mask 022 gives 0644. The mode does not limit this descriptor: a
            // file created as 0444 with O_WRONLY can still be written through it.
            o->node->mode = mode & ~mask & 07777;
            // Enters the live names only, so a power cut loses the file until its folder is
            // synced.
            p.parent->names[p.name] = o->node;
        }
        return addFd(owned.release());
    }

    int close(int fd) override {
        std::lock_guard<std::mutex> lock(m);
        Open* o = opened(fd);
        if (!o) return fail(EBADF);
        // The slot is freed before down() is asked, so code unwinding after a crash still gives
        // its descriptors back, although the result is then -1.
        delete o;
        fds[size_t(fd - detail::MemoryFdBase)] = nullptr;
        if (down()) return -1;
        return 0;
    }

    int fstat(int fd, struct stat& st) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Open* o = opened(fd);
        if (!o) return fail(EBADF);
        fill(*o->node, st);
        return 0;
    }
    void clearNonblocking(int) override {}

    // Copies out of the file at `at`; the count, 0 at or beyond its end.
    static size_t copyOut(const Node& n, long long at, void* buf, size_t len) {
        if (at < 0 || (unsigned long long)at >= n.data.size()) return 0;
        // With 10 bytes, at 8 and len 5, k is min(5, 2) = 2. The test above keeps the subtraction
        // from wrapping.
        size_t k = std::min(len, n.data.size() - size_t(at));
        std::memcpy(buf, n.data.data() + at, k);
        return k;
    }
    static void copyIn(Node& n, long long at, const void* buf, size_t len) {
        // A write past the end fills the gap with zeros: 3 bytes at 6 into a file of 4 resize it
        // to 9, and bytes 4 and 5 read as 0.
        if (n.data.size() < size_t(at) + len) n.data.resize(size_t(at) + len);
        // A length of 0 may come with a null buffer, which memcpy does not accept.
        if (len) std::memcpy(n.data.data() + at, buf, len);
    }

    ssize_t read(int fd, void* buf, size_t n) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Open* o = opened(fd);
        if (!o || !o->read) return fail(EBADF);
        if (o->node->folder) return fail(EISDIR);
        size_t k = copyOut(*o->node, o->pos, buf, n);
        o->pos += (long long)k;
        return ssize_t(k);
    }
    ssize_t pread(int fd, void* buf, size_t n, off_t offset) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Open* o = opened(fd);
        if (!o || !o->read) return fail(EBADF);
        if (o->node->folder) return fail(EISDIR);
        if (offset < 0) return fail(EINVAL);
        // Unlike read(), this leaves the descriptor's position where it is.
        return ssize_t(copyOut(*o->node, offset, buf, n));
    }
    ssize_t write(int fd, const void* buf, size_t n) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Open* o = opened(fd);
        if (!o || !o->write) return fail(EBADF);
        copyIn(*o->node, o->pos, buf, n);
        o->pos += (long long)n;
        return ssize_t(n);
    }
    off_t lseek(int fd, off_t offset, int whence) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Open* o = opened(fd);
        if (!o) return fail(EBADF);
        // An unknown whence gets the file size as its base here, but is rejected before the base
        // is used.
        long long base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? o->pos
                                              : (long long)o->node->data.size();
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return fail(EINVAL);
        long long to = base + (long long)offset;
        if (to < 0) return fail(EINVAL);
        // A position beyond the end is allowed: reads there give 0 bytes, and the file grows only
        // when something is written.
        o->pos = to;
        return off_t(to);
    }
    int fsync(int fd) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Open* o = opened(fd);
        if (!o) return fail(EBADF);
        // Syncing a new file saves its bytes but not its name, so a power cut still loses it
        // unless its folder is synced too.
        if (o->node->folder)
            o->node->syncedNames = o->node->names;
        else
            o->node->synced = o->node->data;
        return 0;
    }
    void startWriteback(int) override {}
    ssize_t copyFileRange(int from, int to, size_t n) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Open* a = opened(from);
        Open* b = opened(to);
        if (!a || !b || !a->read || !b->write) return fail(EBADF);
        if (a->node->folder || b->node->folder) return fail(EISDIR);
        const Node& src = *a->node;
        if (a->pos >= (long long)src.data.size()) return 0;
        // A short count is normal: with 10 bytes, position 7 and n 8, k is 3. The test above has
        // ruled out a position beyond the end, where the subtraction would wrap.
        size_t k = std::min(n, src.data.size() - size_t(a->pos));
        // The source may be the target: copy through a buffer of its own.
        std::vector<uint8_t> piece(src.data.begin() + a->pos, src.data.begin() + a->pos + k);
        copyIn(*b->node, b->pos, piece.data(), k);
        a->pos += (long long)k;
        b->pos += (long long)k;
        return ssize_t(k);
    }
    int fchmod(int fd, mode_t mode) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Open* o = opened(fd);
        if (!o) return fail(EBADF);
        // The mode has no synced twin, so a change shows in the power-cut image without a sync.
        o->node->mode = mode & 07777;
        return 0;
    }
    int fchown(int fd, uid_t, gid_t) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        // Ownership is not stored, so only the descriptor is checked.
        return opened(fd) ? 0 : fail(EBADF);
    }
    int unlink(const std::string& path) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Place p;
        if (place(root, path, p) != 0) return -1;
        if (!p.node) return fail(ENOENT);
        // Also turns away the root, whose null parent the erase below would use.
        if (p.node->folder) return fail(EISDIR);
        // Drops the name only. Another name or an open descriptor keeps the node, and a synced
        // name stays in syncedNames until the folder is synced again, so a power cut can bring the
        // file back.
        p.parent->names.erase(p.name);
        return 0;
    }
    int rename(const std::string& from, const std::string& to) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Place a, b;
        if (place(root, from, a) != 0) return -1;
        if (!a.node) return fail(ENOENT);
        if (place(root, to, b) != 0) return -1;
        // A null parent means the root, which can be neither moved nor replaced.
        if (!a.parent || !b.parent) return fail(EBUSY);
        if (b.node == a.node) return 0;  // two names of one file: both stay
        if (b.node) {
            if (b.node->folder && !a.node->folder) return fail(EISDIR);
            if (!b.node->folder && a.node->folder) return fail(ENOTDIR);
            if (b.node->folder && !b.node->names.empty()) return fail(ENOTEMPTY);
        }
        if (a.node->folder) {
            // A folder cannot move into itself.
            std::vector<std::string> x = split(from), y = split(to);
            // Moving /a/b to /a/b/c finds {a, b} at the start of {a, b, c} and fails; otherwise
            // the folder would hold itself and be cut off from the root.
            if (y.size() > x.size() && std::equal(x.begin(), x.end(), y.begin()))
                return fail(EINVAL);
        }
        NodePtr moved = a.node;
        // The checks are done by now, so a refused rename leaves the tree as it was. A replaced
        // file lives on for descriptors that hold it. The change is live only: if just the
        // target's folder is synced afterwards, a power cut shows a previously synced source name
        // as well as the new one.
        a.parent->names.erase(a.name);
        b.parent->names[b.name] = moved;
        return 0;
    }
    int link(const std::string& from, const std::string& to) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Place a, b;
        if (place(root, from, a) != 0) return -1;
        if (!a.node) return fail(ENOENT);
        if (a.node->folder) return fail(EPERM);
        if (place(root, to, b) != 0) return -1;
        if (b.node || !b.parent) return fail(EEXIST);
        // Both names share the node, so a write through one shows through the other.
        b.parent->names[b.name] = a.node;
        return 0;
    }
    // Names the node behind a descriptor, so a file opened with O_TMPFILE can appear complete in
    // one step. An existing name is refused, not replaced, and the new one needs a folder sync to
    // outlast a power cut.
    int linkOpen(int fd, const std::string& to) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Open* o = opened(fd);
        if (!o) return fail(EBADF);
        Place b;
        if (place(root, to, b) != 0) return -1;
        if (b.node || !b.parent) return fail(EEXIST);
        b.parent->names[b.name] = o->node;
        return 0;
    }
    ssize_t readlink(const std::string& path, char*, size_t) override {
        struct stat st;
        // stat() takes the lock itself, so it must not be held here. Its own error, such as ENOENT
        // for a missing path, is kept.
        if (stat(path, st) != 0) return -1;
        return fail(EINVAL);  // the disk holds no symbolic links
    }
    int symlink(const std::string&, const std::string&) override { return fail(EPERM); }
    int mayWrite(const std::string& path) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return -1;
        Place p;
        if (place(root, path, p) != 0) return -1;
        if (!p.node) return fail(ENOENT);
        return writable(*p.node) ? 0 : fail(EACCES);
    }
    bool listFolder(const std::string& path, std::vector<std::string>& names) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return false;
        Place p;
        if (place(root, path.empty() ? "." : path, p) != 0 || !p.node || !p.node->folder)
            return false;
        for (const auto& [name, node] : p.node->names) names.push_back(name);
        return true;
    }
    // Does by path what fsync() does for a folder descriptor, but returns no result: on a missing
    // path, a file or a crashed disk it does nothing.
    void syncFolder(const std::string& path) override {
        std::lock_guard<std::mutex> lock(m);
        if (down()) return;
        Place p;
        if (place(root, path, p) != 0 || !p.node || !p.node->folder) return;
        p.node->syncedNames = p.node->names;
    }
    bool unnamedFilesLinkable() override { return true; }
    mode_t umask() override { return mask; }

    // ---- crashes ----

    // A copy of the tree as a killed process leaves it.
    static NodePtr copyNow(const NodePtr& n) {
        auto c = std::make_shared<Node>(*n);
        c->syncedNames.clear();
        c->synced.clear();
        // The node copy above still shares its children, so each is replaced by its own copy;
        // otherwise later changes to the live tree would reach the image.
        for (auto& [name, child] : c->names) child = copyNow(child);
        return c;
    }
    // A copy of what the syncs made durable.
    static NodePtr copySynced(const NodePtr& n) {
        auto c = std::make_shared<Node>();
        c->folder = n->folder;
        c->id = n->id;
        c->mode = n->mode;
        // The synced state goes into data and names, so place(), get() and list() read an image
        // just like the live tree.
        c->data = n->synced;
        for (const auto& [name, child] : n->syncedNames) c->names[name] = copySynced(child);
        return c;
    }
    void crash() {
        std::lock_guard<std::mutex> lock(m);
        // The first crash counts; reaching a crash point again must not overwrite its images.
        if (crashedNow) return;
        killed = copyNow(root);
        powerCut = copySynced(root);
        crashedNow = true;
    }
};

namespace {

// Null while no disk exists, which sends calls to the host backend. Atomic because it is read
// before any Impl's lock is taken.
std::atomic<MemoryDisk::Impl*> installed{nullptr};

void onCrash() {
    if (MemoryDisk::Impl* d = installed.load()) d->crash();
}

// Ends the process on misuse of the disk. Unlike assert, it also works in builds with NDEBUG.
void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "MemoryDisk: %s\n", what);
        std::abort();
    }
}

}  // namespace

namespace detail {

Backend& backend() {
    MemoryDisk::Impl* d = installed.load(std::memory_order_acquire);
    return d ? static_cast<Backend&>(*d) : hostBackend();
}

// Chosen by number, so descriptors below MemoryFdBase still go to the host while a disk is
// installed.
Backend& backendOf(int fd) {
    MemoryDisk::Impl* d = installed.load(std::memory_order_acquire);
    return d && fd >= MemoryFdBase ? static_cast<Backend&>(*d) : hostBackend();
}

}  // namespace detail

MemoryDisk::MemoryDisk() : impl_(std::make_unique<Impl>()) {
    Impl* none = nullptr;
    // Swaps the pointer in only when it was null, so a second disk aborts instead of taking over
    // from the first.
    must(installed.compare_exchange_strong(none, impl_.get()), "a second disk in one process");
    detail::setCrashHandler(onCrash);
}

// impl_ is freed only after this body has run, when neither the crash handler nor the installed
// pointer leads to it any more.
MemoryDisk::~MemoryDisk() {
    detail::setCrashHandler(nullptr);
    installed.store(nullptr);
}

void MemoryDisk::put(const std::string& path, std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(impl_->m);
    std::vector<std::string> comps = impl_->split(path);
    must(!comps.empty(), "put names no file");
    NodePtr at = impl_->root;
    for (size_t k = 0; k + 1 < comps.size(); ++k) {
        // A missing name gets a null entry here. next refers into the map, so assigning to it
        // below links the new folder in.
        NodePtr& next = at->names[comps[k]];
        if (!next) {
            next = impl_->newNode(true);
            at->syncedNames[comps[k]] = next;
        }
        must(next->folder, "put through a file");
        at = next;
    }
    NodePtr& file = at->names[comps.back()];
    must(!file || !file->folder, "put over a folder");
    // A new node rather than new bytes in the old one: descriptors and hard links to a replaced
    // file keep its old content.
    file = impl_->newNode(false);
    file->data.assign(bytes.begin(), bytes.end());
    file->synced = file->data;
    at->syncedNames[comps.back()] = file;
}

void MemoryDisk::makeFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->m);
    NodePtr at = impl_->root;
    for (const std::string& c : impl_->split(path)) {
        NodePtr& next = at->names[c];
        if (!next) {
            next = impl_->newNode(true);
            at->syncedNames[c] = next;
        }
        must(next->folder, "a folder through a file");
        at = next;
    }
}

std::optional<std::vector<uint8_t>> MemoryDisk::get(const std::string& path, View view) const {
    std::lock_guard<std::mutex> lock(impl_->m);
    NodePtr top = view == View::Now      ? impl_->root
                  : view == View::Killed ? impl_->killed
                                         : impl_->powerCut;
    Place p;
    // A relative path starts from the live current folder even when an image is read. top is null
    // for an image before a crash.
    if (!top || impl_->place(top, path, p) != 0 || !p.node || p.node->folder) return std::nullopt;
    return p.node->data;
}

std::optional<std::vector<std::string>> MemoryDisk::list(const std::string& folder,
                                                         View view) const {
    std::lock_guard<std::mutex> lock(impl_->m);
    NodePtr top = view == View::Now      ? impl_->root
                  : view == View::Killed ? impl_->killed
                                         : impl_->powerCut;
    Place p;
    if (!top || impl_->place(top, folder.empty() ? "." : folder, p) != 0 || !p.node ||
        !p.node->folder)
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [name, node] : p.node->names) names.push_back(name);
    return names;
}

void MemoryDisk::setCurrentFolder(const std::string& path) {
    // makeFolder() locks by itself, so it runs before the lock is taken. Both steps resolve path
    // against the old current folder, since current changes last.
    makeFolder(path);
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->current = impl_->split(path);
}

std::string MemoryDisk::currentFolder() const {
    std::lock_guard<std::mutex> lock(impl_->m);
    std::string out;
    // {a, b} becomes "/a/b"; no components at all mean the root.
    for (const std::string& c : impl_->current) out += "/" + c;
    return out.empty() ? "/" : out;
}

bool MemoryDisk::crashed() const {
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->crashedNow;
}

void MemoryDisk::clear() {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->reset();
}

}  // namespace dos
