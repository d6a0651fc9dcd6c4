// Test fixtures for the threaded converters: what a conversion gave, compared with what it
// gives on one thread, and a sweep that fails each of its reads and writes in turn.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorvane/failure.h"
#include "dos/fault.h"
#include "testkit/bytes.h"
#include "testkit/temp_dir.h"

namespace fixtures {

using testkit::Bytes;

// What a conversion gave: its exit code, the failure it told and the file it made.
struct Outcome {
    int result = -1;
    dorvane::Failure why;
    Bytes file;  // empty when there is none
};

// The same exit code, failure (cause, side and text) and file as `expected`.
inline void expectSameOutcome(const Outcome& o, const Outcome& expected) {
    EXPECT_EQ(o.result, expected.result);
    EXPECT_EQ(o.why.cause, expected.why.cause);
    EXPECT_EQ(o.why.side, expected.why.side);
    EXPECT_EQ(o.why.detail, expected.why.detail);
    EXPECT_TRUE(o.file == expected.file) << o.file.size() << " against " << expected.file.size();
}

// Fails each read, then each write, that `convert()` makes, one at a time. Each failure
// fails the conversion with IoError, the source's for a read and the target's for a
// write, and leaves nothing in `dir` but `source`; only a read of what lies past the data,
// read ahead, may fail unneeded, and the file is then the one made without faults. At
// least four reads and four writes fail it.
template <class Convert>
void expectEachFailedReadOrWriteLeavesNothing(const testkit::TempDir& dir,
                                              const std::string& source, Convert convert) {
    dos::fault::reset();
    const Outcome clean = convert();
    ASSERT_EQ(clean.result, 0);
    for (dos::fault::Op op : {dos::fault::Op::Read, dos::fault::Op::Write}) {
        dos::fault::reset();
        ASSERT_EQ(convert().result, 0);
        const long count = dos::fault::count(op);
        int failed = 0;
        for (long nth = 1; nth <= count; ++nth) {
            SCOPED_TRACE(testing::Message() << dos::fault::opName(op) << " " << nth);
            dos::fault::reset();
            dos::fault::failNth(op, nth, dos::DosError::IoError);
            const Outcome o = convert();
            dos::fault::reset();
            if (o.result == 0) {
                EXPECT_EQ(op, dos::fault::Op::Read);
                EXPECT_TRUE(o.file == clean.file);
                continue;
            }
            ++failed;
            EXPECT_TRUE(o.file.empty());
            EXPECT_EQ(o.why.cause, dorvane::Cause::IoError);
            EXPECT_EQ(o.why.side,
                      op == dos::fault::Op::Read ? dorvane::Side::Source : dorvane::Side::Target);
            EXPECT_EQ(dir.list(), (std::vector<std::string>{source}));
        }
        EXPECT_GE(failed, 4);
    }
}

}  // namespace fixtures
