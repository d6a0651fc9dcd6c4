// The crash-safe replacement driven by a sequence of operations the input chooses (a target
// that exists or not, an older backup or not, writes of chunks, copies of ranges of the old
// file, commits with and without a backup, abandons, a second replacement after the first)
// on a memory disk, with a crash at the file operation the input names. After the crash,
// in what a killed process leaves and in what a power cut leaves, the target holds the
// version it held or the one being committed, whole; the backup a whole earlier version;
// and nothing else is left but named temporaries. Without a crash, exactly the committed
// versions remain.
//
// Input: bytes 0-1 the crash point (modulo 512; 0: none), byte 2 the starting state (a
// target, an older backup, its size; bit 7 puts the backup in a folder of its own) and the
// file system's features, then one byte per operation (its low 3 bits the kind, the rest its
// argument), with a second byte for a copy's offset.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "dos/fault.h"
#include "dos/memory_disk.h"
#include "dos/replace.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Version = std::optional<Bytes>;  // nullopt: no file of that name
using View = dos::MemoryDisk::View;

const std::string Folder = "/d", Target = "/d/APP.GEO";
// The backup beside the target, or in a folder of its own.
std::string Backup = "/d/APP.BAK";
constexpr const char* Prefix = "RF";

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "replacement fuzz: %s\n", what);
        std::abort();
    }
}

// Bytes that differ from every other tag's at nearly every position, so that a mix shows.
Bytes version(unsigned tag, size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(tag * 31 + i * 7 + i / 251);
    return b;
}

// PREFIX, six upper-case hex digits, ".TMP".
bool isTemporary(const std::string& name) {
    if (name.size() != 2 + 6 + 4 || name.compare(0, 2, Prefix) != 0) return false;
    for (size_t i = 2; i < 8; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F')))
            return false;
    return name.compare(8, 4, ".TMP") == 0;
}

// What the target and the backup may hold: what they hold durably, and, during a commit,
// what that commit puts there.
struct Expected {
    Version target, backup;
    bool committing = false;
    Version newTarget, newBackup;
};

bool oneOf(const Version& got, const Version& a, const std::optional<Version>& b) {
    return got == a || (b && got == *b);
}

void checkImage(const dos::MemoryDisk& disk, View view, const Expected& e) {
    const std::optional<Version> newTarget =
        e.committing ? std::optional<Version>(e.newTarget) : std::nullopt;
    const std::optional<Version> newBackup =
        e.committing ? std::optional<Version>(e.newBackup) : std::nullopt;
    check(oneOf(disk.get(Target, view), e.target, newTarget),
          "the target holds neither the version it held nor the new one");
    check(oneOf(disk.get(Backup, view), e.backup, newBackup),
          "the backup holds no whole earlier version");
    for (const std::string& folder : {Folder, std::string("/d/old")}) {
        const std::optional<std::vector<std::string>> names = disk.list(folder, view);
        check(names.has_value(), "a folder is gone");
        for (const std::string& n : *names)
            check(n == "APP.GEO" || n == "APP.BAK" || n == "old" || isTemporary(n),
                  "a name the rules do not allow");
    }
}

struct Input {
    const uint8_t* data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static dos::MemoryDisk disk;
    disk.clear();
    dos::fault::reset();
    Input in{data, size};
    const long crashAt = long(in.next() | (in.next() << 8)) % 512;
    const uint8_t state = in.next();

    Expected e;
    disk.makeFolder("/d/old");
    Backup = state & 0x80 ? "/d/old/APP.BAK" : "/d/APP.BAK";
    if (state & 1) e.target = version(1, 100 + ((state >> 4) & 7) * 97);
    if (state & 2) e.backup = version(2, 300);
    if (e.target) disk.put(Target, *e.target);
    if (e.backup) disk.put(Backup, *e.backup);
    if (state & 4) dos::fault::pretendLacking(dos::fault::Lack::UnnamedFiles);
    if (state & 8) dos::fault::pretendLacking(dos::fault::Lack::HardLinks);
    if (crashAt != 0) dos::fault::crashAt(crashAt);

    dos::ReplaceOptions options;
    options.tempPrefix = Prefix;
    dos::Replacement r;
    Bytes pending;  // what the open replacement's file holds
    unsigned tag = 3;
    int steps = 0;
    while (in.more() && steps++ < 64 && !disk.crashed()) {
        const uint8_t op = in.next();
        const unsigned arg = op >> 3;
        if (!r.isOpen()) {
            // Any operation begins a replacement when none is open.
            r = dos::Replacement::begin(Target, options);
            pending.clear();
            if (!r.isOpen()) {
                check(disk.crashed(), "a replacement could not begin without a fault");
                break;
            }
            check(r.targetExisted() == e.target.has_value(), "wrong word on the target");
            continue;
        }
        switch (op & 7) {
            case 0:
            case 1:
            case 2: {  // a chunk of new bytes
                const Bytes chunk = version(tag++, 1 + arg * 37);
                if (r.file().write(chunk.data(), chunk.size()) != (long long)chunk.size()) {
                    check(disk.crashed(), "a write failed without a fault");
                    break;
                }
                pending.insert(pending.end(), chunk.begin(), chunk.end());
                break;
            }
            case 3: {  // a range of the old file, from the offset the next byte names
                const long long offset = in.next() * 13LL;
                dos::File old = dos::File::open(Target, dos::AccessRead, dos::Create::No);
                if (!old.isOpen() || old.seek(offset, dos::Whence::Start) != offset) break;
                const long long copied = dos::copyRange(old, r.file(), 1 + arg * 23LL);
                if (copied < 0) {
                    check(disk.crashed(), "a copy failed without a fault");
                    break;
                }
                if (copied == 0) break;
                check(e.target && (size_t)(offset + copied) <= e.target->size(),
                      "a copy of bytes the old file does not hold");
                pending.insert(pending.end(), e.target->begin() + offset,
                               e.target->begin() + offset + copied);
                break;
            }
            case 4:
            case 5: {  // commit, with a backup for 4
                const bool withBackup = (op & 7) == 4;
                e.committing = true;
                e.newTarget = pending;
                e.newBackup = withBackup && e.target ? e.target : e.backup;
                const dos::DosError err = r.commit(withBackup ? Backup : std::string());
                if (disk.crashed()) break;
                check(err == dos::DosError::None, "a commit failed without a fault");
                e.target = e.newTarget;
                e.backup = e.newBackup;
                e.committing = false;
                break;
            }
            case 6:  // abandon
                r.abandon();
                break;
            default:  // a position that the new file reads from again
                if (r.file().seek(0, dos::Whence::End) != (long long)pending.size())
                    check(disk.crashed(), "the new file is not as long as written");
                break;
        }
    }
    if (!disk.crashed()) {
        r.abandon();
        check(!disk.crashed() || crashAt != 0, "a crash that was not armed");
    }
    dos::fault::reset();
    if (disk.crashed()) {
        checkImage(disk, View::Killed, e);
        checkImage(disk, View::PowerCut, e);
        return 0;
    }
    e.committing = false;
    check(disk.get(Target) == e.target, "the target is not the last committed version");
    check(disk.get(Backup) == e.backup, "the backup is not the version before");
    std::vector<std::string> want, wantOld;
    if (e.backup) (state & 0x80 ? wantOld : want).push_back("APP.BAK");
    if (e.target) want.push_back("APP.GEO");
    want.push_back("old");  // sorts after the capitals
    check(disk.list(Folder) == want, "names left behind");
    check(disk.list("/d/old") == wantOld, "names left behind in the backup's folder");
    return 0;
}
