// Fault injection for tests: makes chosen file operations fail on purpose, so that a full
// disk or a refused rename can be produced without privileges, or ends the process at one
// of them as a power cut would. Off unless a test arms it; a program reads the
// DOSLAYER_FAULTS variable only in the builds made for tests (see allowEnvironment).
#pragma once

#include <string>

#include "dos/error.h"

namespace dos::fault {

// Link is a new name for a file (a hard link); Sync flushes a file or a folder to the disk.
enum class Op { Open, Read, Write, Seek, Rename, Remove, Close, Link, Sync, Count };

// Every operation, in the order of Op.
inline constexpr Op AllOps[] = {Op::Open,   Op::Read,  Op::Write, Op::Seek, Op::Rename,
                                Op::Remove, Op::Close, Op::Link,  Op::Sync};
// The key of `op` in the text armFromText() reads: "open", "read" and so on.
const char* opName(Op op);

// The nth call (1-based, counted from the last reset) of `op` fails with `error`.
void failNth(Op op, long nth, DosError error);
// The nth write stores only half of its bytes and then reports a full disk.
void shortWriteNth(long nth);
// Writes succeed until `bytes` bytes in all have been written; the rest is a full disk.
void limitWrittenBytes(long long bytes);
// The process ends at once with CrashExitCode, before the nth file operation of any kind
// (counted over all of Op together) is carried out: nothing is flushed or cleaned up, as
// after a kill -9 or a power cut. While a dos::MemoryDisk is installed the process goes on
// instead: the disk keeps the images of that moment, and that operation and every one after
// it fail with IoError.
void crashAt(long nth);
inline constexpr int CrashExitCode = 86;
// How many file operations of any kind were made since the last reset.
long totalCount();
// The nth guarded allocation (dos/memory.h), counted from the last reset, fails as if
// memory had run out.
void failAllocationNth(long nth);
// Called by the guarded allocations: true when this one must fail.
bool allocationFails();
// Disarms every fault and sets all counters to zero.
void reset();
// How many calls of `op` were made since the last reset.
long count(Op op);

// Test seams: the file layer behaves as on a file system that lacks a feature, so that its
// fallback paths run on any machine. reset() turns them all off again.
enum class Lack {
    UnnamedFiles,  // no O_TMPFILE: replacements write into a named temporary file
    HardLinks,     // link() is refused: a backup becomes a copy
    KernelCopy,    // no copy_file_range: copyRange copies through its buffer
};
void pretendLacking(Lack feature, bool lacking = true);
bool lacking(Lack feature);

// Arms faults from a text such as "write=3,open=2:notfound,short=1,limit=4096,crash=7".
// Keys are the operations' names, short, limit and crash; an operation may name its error
// (notfound, pathnotfound, denied, full, toomany, io). lack=unnamed, lack=hardlinks and
// lack=kernelcopy turn on a seam. Returns false on a text it cannot read.
bool armFromText(const std::string& text);

// Lets the process arm its faults from DOSLAYER_FAULTS at its first file call. Only the
// builds of the programs made for tests call it (dos/fault_env.cpp); installed programs
// never read the variable.
void allowEnvironment();

// Called by the file layer before each operation: true when this call must fail, with the
// error to report in `error`. `size` is the byte count of a write (for short writes and
// the byte limit), and `allowed` receives how many of them may still be stored.
bool hit(Op op, DosError& error, long long size = 0, long long* allowed = nullptr);

}  // namespace dos::fault
