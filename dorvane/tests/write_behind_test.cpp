#include "dorvane/write_behind.h"

#include <gtest/gtest.h>

#include <vector>

#include "dos/fault.h"
#include "testkit/fault_guard.h"
#include "testkit/temp_dir.h"

namespace {

namespace fault = dos::fault;

std::vector<uint8_t> piece(size_t n, size_t k) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 5 + k * 11);
    return bytes;
}

class WriteBehindTest : public ::testing::Test {
  protected:
    testkit::TempDir dir;
    testkit::FaultsCleared faults;
};

// Pieces of every size land in order, each written with one call as handed over.
TEST_F(WriteBehindTest, WritesEveryPieceInOrder) {
    dos::File file = dos::File::open(dir.file("OUT"), dos::AccessWrite, dos::Create::Truncate);
    ASSERT_TRUE(file.isOpen());
    std::vector<uint8_t> expected;
    {
        dorvane::WriteBehind behind(file);
        for (size_t k = 0; k < 200; ++k) {
            std::vector<uint8_t> bytes = piece(k * 97 % 70000, k);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
            ASSERT_TRUE(behind.put(bytes));
            EXPECT_TRUE(bytes.empty());
        }
        EXPECT_TRUE(behind.finish());
    }
    EXPECT_TRUE(file.close());
    EXPECT_EQ(dir.read("OUT"), expected);
}

// The nth write fails, before the writing thread starts (the first 4 MB) or after: the
// pieces before it are in the file, none after it, finish() tells of the failure and the
// file keeps its reason.
TEST_F(WriteBehindTest, AFailedWriteStopsTheRestAndIsReported) {
    for (long nth : {1, 2, 5, 30, 40}) {
        SCOPED_TRACE(nth);
        fault::reset();
        dos::File file = dos::File::open(dir.file("OUT"), dos::AccessWrite, dos::Create::Truncate);
        ASSERT_TRUE(file.isOpen());
        fault::failNth(fault::Op::Write, nth, dos::DosError::DiskFull);
        std::vector<uint8_t> expected;
        dorvane::WriteBehind behind(file);
        bool refused = false;
        for (size_t k = 0; k < 50; ++k) {
            std::vector<uint8_t> bytes = piece(200000, k);
            if (long(k) + 1 < nth) expected.insert(expected.end(), bytes.begin(), bytes.end());
            if (!behind.put(bytes)) refused = true;
        }
        EXPECT_FALSE(behind.finish());
        EXPECT_FALSE(behind.finish());
        EXPECT_TRUE(refused || nth >= 30);  // a put may come before the writer fails
        EXPECT_EQ(file.lastError(), dos::DosError::DiskFull);
        (void)file.close();
        EXPECT_EQ(dir.read("OUT"), expected);
    }
}

}  // namespace
