// Running out of memory at each allocation the VM file makes, in turn: each one is a
// refusal with nothing half-done left to use, never a crash.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dos/fault.h"
#include "geosfmt/vm_file.h"
#include "testkit/fault_guard.h"
#include "testkit/temp_dir.h"

using namespace geosfmt;
namespace fault = dos::fault;

namespace {

using Bytes = std::vector<uint8_t>;

// Enough blocks to grow the table past its first 16 entries and to gather more than one
// 64 KB write.
constexpr int BlockCount = 40;
constexpr size_t BlockSize = 3000;

Bytes blockBytes(int i) {
    return Bytes(BlockSize, uint8_t(i + 1));
}

// Writes the test file; the step at which it failed, or "" when it was written.
std::string writeFile(const std::string& path) {
    std::optional<VmFile> vm = VmFile::create(path);
    if (!vm) return "create";
    std::vector<VmHandle> handles;
    for (int i = 0; i < BlockCount; ++i) {
        std::optional<VmHandle> h = vm->allocHandle();
        if (!h) {
            EXPECT_EQ(vm->lastError(), dos::DosError::NoMemory);
            EXPECT_FALSE(vm->close());
            return "handle";
        }
        handles.push_back(*h);
    }
    for (int i = 0; i < BlockCount; ++i) {
        if (!vm->writeBlock(blockBytes(i), handles[size_t(i)])) {
            EXPECT_EQ(vm->lastError(), dos::DosError::NoMemory);
            EXPECT_FALSE(vm->close());
            return "block";
        }
    }
    vm->setMapHandle(handles[0]);
    if (!vm->close()) {
        EXPECT_EQ(vm->lastError(), dos::DosError::NoMemory);
        return "table";
    }
    return "";
}

// Reads every block of the test file; the step at which memory ran out, or "".
std::string readFile(const std::string& path) {
    std::optional<VmFile> vm = VmFile::open(path);
    if (!vm) return "open";
    EXPECT_EQ(vm->entryCount(), BlockCount + 1);
    std::string failedAt;
    std::vector<uint8_t> out;
    for (int i = 0; i < BlockCount; ++i) {
        VmStatus status = vm->readBlock(vmHandleOf(uint16_t(i + 1)), out);
        if (status == VmStatus::NoMemory) {
            EXPECT_TRUE(out.empty());
            EXPECT_TRUE(failedAt.empty()) << "a second failure at block " << i;
            failedAt = i == 0 ? "first block" : "later block";
            continue;
        }
        // Only the one allocation fails: every other block still reads right.
        EXPECT_EQ(status, VmStatus::Ok) << i;
        EXPECT_EQ(out, blockBytes(i)) << i;
    }
    EXPECT_TRUE(vm->close());
    return failedAt;
}

}  // namespace

TEST(VmFileMemory, EveryAllocationOfAWriteFailsCleanly) {
    testkit::FaultsCleared faults;
    testkit::TempDir dir;
    std::map<std::string, int> failures;
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        fault::reset();
        fault::failAllocationNth(nth);
        std::string step = writeFile(dir.file("BG.000"));
        if (step.empty()) break;  // past the last allocation
        ++failures[step];
        ASSERT_LT(nth, 1000) << "the sweep does not end";
    }
    // Each guarded place was reached: the table at creation, its growth, the gathering of
    // blocks and the table written at the end.
    for (const char* step : {"create", "handle", "block", "table"})
        EXPECT_GT(failures[step], 0) << step;
    fault::reset();
    EXPECT_EQ(readFile(dir.file("BG.000")), "");
}

TEST(VmFileMemory, EveryAllocationOfAReadFailsCleanly) {
    testkit::FaultsCleared faults;
    testkit::TempDir dir;
    ASSERT_EQ(writeFile(dir.file("BG.000")), "");
    std::map<std::string, int> failures;
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        fault::reset();
        fault::failAllocationNth(nth);
        std::string step = readFile(dir.file("BG.000"));
        if (step.empty()) break;
        ++failures[step];
        ASSERT_LT(nth, 1000) << "the sweep does not end";
    }
    // The table's raw bytes and its entries; the first block's buffer and the read-ahead
    // buffer; a later block's buffer.
    EXPECT_EQ(failures["open"], 2);
    EXPECT_EQ(failures["first block"], 2);
    EXPECT_GT(failures["later block"], 0);
}
