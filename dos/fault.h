// Fault injection for tests: makes chosen file operations fail on purpose, so that a full
// disk or a refused rename can be produced without privileges. Off unless a test (or the
// DOSLAYER_FAULTS variable of a program under test) arms it.
#pragma once

#include <string>

#include "dos/error.h"

namespace dos::fault {

enum class Op { Open, Read, Write, Seek, Rename, Remove, Close, Count };

// Every operation, in the order of Op.
inline constexpr Op AllOps[] = {Op::Open,   Op::Read,   Op::Write, Op::Seek,
                                Op::Rename, Op::Remove, Op::Close};
// The key of `op` in the text armFromText() reads: "open", "read" and so on.
const char* opName(Op op);

// The nth call (1-based, counted from the last reset) of `op` fails with `error`.
void failNth(Op op, long nth, DosError error);
// The nth write stores only half of its bytes and then reports a full disk.
void shortWriteNth(long nth);
// Writes succeed until `bytes` bytes in all have been written; the rest is a full disk.
void limitWrittenBytes(long long bytes);
// Disarms every fault and sets all counters to zero.
void reset();
// How many calls of `op` were made since the last reset.
long count(Op op);

// Arms faults from a text such as "write=3,open=2:notfound,short=1,limit=4096". Keys are
// open, read, write, seek, rename, remove, close, short and limit; an open or a write may
// name its error (notfound, pathnotfound, denied, full, toomany, io). Returns false on a
// text it cannot read.
bool armFromText(const std::string& text);

// Called by the file layer before each operation: true when this call must fail, with the
// error to report in `error`. `size` is the byte count of a write (for short writes and
// the byte limit), and `allowed` receives how many of them may still be stored.
bool hit(Op op, DosError& error, long long size = 0, long long* allowed = nullptr);

}  // namespace dos::fault
