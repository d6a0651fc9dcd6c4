// The fault layer itself: the crash point, the keys of its text, and the seams.
#include "dos/fault.h"

#include <gtest/gtest.h>

#include "dos/file.h"
#include "testkit/child.h"
#include "testkit/fault_guard.h"
#include "testkit/temp_dir.h"

using dos::DosError;
namespace fault = dos::fault;

namespace {

// Armed faults and their counts belong to the process, not to a File, so each test here has a
// guard for them beside its own directory.
class FaultTest : public ::testing::Test {
  protected:
    testkit::TempDir dir;
    testkit::FaultsCleared faults;
};

}  // namespace

// crash=N ends the process with the crash code right before the Nth file operation of any
// kind: the operations before it are carried out, that one and the rest are not.
TEST_F(FaultTest, ACrashPointEndsTheProcessBeforeTheNthOperation) {
    const std::string a = dir.file("A"), b = dir.file("B"), c = dir.file("C");
    struct Case {
        const char* text;
        int exitCode;
        std::vector<std::string> left;
    } cases[] = {
        {"crash=1", fault::CrashExitCode, {}},
        {"crash=2", fault::CrashExitCode, {"A"}},
        {"crash=4", fault::CrashExitCode, {"A", "B"}},  // the third operation is a write
        {"crash=5", fault::CrashExitCode, {"A", "B", "C"}},
        {"crash=9", 0, {"A", "B", "C"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // The listing is compared whole with k.left, so files of the previous case have to go
        // first.
        for (const auto& n : dir.list()) ::unlink(dir.file(n).c_str());
        testkit::ChildResult child = testkit::runInChild([&] {
            fault::reset();
            if (!fault::armFromText(k.text)) return 1;
            // The operations count as open A 1, open B 2, write B 3, open C 4, close C 5. With
            // crash=4 the write is done and C is never created, which leaves A and B. The closes
            // by destructor at the end of the loop body are not counted, or the total would pass
            // 5.
            for (const std::string& name : {a, b}) {
                dos::File f = dos::File::open(name, dos::AccessWrite, dos::Create::Truncate);
                if (!f.isOpen()) return 2;
                if (name == b && f.write("x", 1) != 1) return 3;
            }
            // Open, write and close, each counted.
            dos::File f = dos::File::open(c, dos::AccessWrite, dos::Create::Truncate);
            if (!f.isOpen() || !f.close()) return 4;
            // Reached just by crash=9, whose point lies beyond the last operation; the armed
            // points up to 5 end the child before this.
            return fault::totalCount() == 5 ? 0 : 5;
        });
        ASSERT_TRUE(child.started);
        EXPECT_EQ(child.exitCode, k.exitCode);
        EXPECT_EQ(dir.list(), k.left);
    }
}

TEST_F(FaultTest, EveryOperationHasAKeyAndLinkAndSyncFailAsArmed) {
    for (fault::Op op : fault::AllOps) {
        fault::reset();
        // With "=2" the first hit passes and the second fails. No error is named in the text, so
        // the key has to bring a default one of its own. Both hits are counted, the passed and the
        // failed.
        EXPECT_TRUE(fault::armFromText(std::string(fault::opName(op)) + "=2")) << fault::opName(op);
        DosError err = DosError::None;
        EXPECT_FALSE(fault::hit(op, err)) << fault::opName(op);
        EXPECT_TRUE(fault::hit(op, err)) << fault::opName(op);
        EXPECT_NE(err, DosError::None);
        EXPECT_EQ(fault::count(op), 2);
        EXPECT_EQ(fault::totalCount(), 2);
    }
    fault::reset();
    ASSERT_TRUE(fault::armFromText("link=1,sync=2:full"));
    DosError err = DosError::None;
    EXPECT_TRUE(fault::hit(fault::Op::Link, err));
    EXPECT_EQ(err, DosError::AccessDenied);  // a refused link by default
    // The open is counted under its own kind, so the first sync below is still number 1 for
    // sync=2:full.
    dos::File f = dos::File::open(dir.file("F"), dos::AccessWrite, dos::Create::Truncate);
    ASSERT_TRUE(f.isOpen());
    EXPECT_TRUE(f.sync());
    EXPECT_FALSE(f.sync());
    EXPECT_EQ(f.lastError(), DosError::DiskFull);
    // The fault is spent once the second sync has failed; the third goes through.
    EXPECT_TRUE(f.sync());
}

TEST_F(FaultTest, TheSeamsAreArmedByNameAndDisarmedByReset) {
    const fault::Lack all[] = {fault::Lack::UnnamedFiles, fault::Lack::HardLinks,
                               fault::Lack::KernelCopy};
    for (fault::Lack l : all) EXPECT_FALSE(fault::lacking(l));
    EXPECT_TRUE(fault::armFromText("lack=unnamed,lack=hardlinks"));
    EXPECT_TRUE(fault::lacking(fault::Lack::UnnamedFiles));
    EXPECT_TRUE(fault::lacking(fault::Lack::HardLinks));
    EXPECT_FALSE(fault::lacking(fault::Lack::KernelCopy));
    EXPECT_TRUE(fault::armFromText("lack=kernelcopy"));
    EXPECT_TRUE(fault::lacking(fault::Lack::KernelCopy));
    EXPECT_EQ(fault::totalCount(), 0);  // a seam is no operation
    fault::reset();
    for (fault::Lack l : all) EXPECT_FALSE(fault::lacking(l));
    EXPECT_FALSE(fault::armFromText("lack=everything"));
    EXPECT_FALSE(fault::armFromText("crash=x"));
    fault::pretendLacking(fault::Lack::HardLinks);
    EXPECT_TRUE(fault::lacking(fault::Lack::HardLinks));
    // Passing false takes back one seam without a reset, which would clear the counts and the
    // armed faults too.
    fault::pretendLacking(fault::Lack::HardLinks, false);
    EXPECT_FALSE(fault::lacking(fault::Lack::HardLinks));
}
