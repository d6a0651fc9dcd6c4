/*
 * Checks that a FaultsCleared guard wipes the armed faults and pretended lacks both when it is
 * made and when it goes, so that none leak between tests.
 */
#include "testkit/fault_guard.h"

#include <gtest/gtest.h>

#include "dos/fault.h"

namespace {

using dos::fault::Op;

TEST(FaultsCleared, StartsClearAndTakesWhatItsScopeArmedAlongWhenItGoes) {
    dos::fault::failNth(Op::Open, 1, dos::DosError::AccessDenied);
    dos::fault::pretendLacking(dos::fault::Lack::HardLinks);
    {
        testkit::FaultsCleared cleared;
        dos::DosError error = dos::DosError::None;
        EXPECT_FALSE(dos::fault::hit(Op::Open, error));  // armed before: gone
        EXPECT_FALSE(dos::fault::lacking(dos::fault::Lack::HardLinks));
        dos::fault::failNth(Op::Write, 2, dos::DosError::DiskFull);
        dos::fault::pretendLacking(dos::fault::Lack::KernelCopy);
    }
    dos::DosError error = dos::DosError::None;
    // The fault was armed for the second Write, so one hit alone would prove nothing: both have to
    // pass.
    EXPECT_FALSE(dos::fault::hit(Op::Write, error));
    EXPECT_FALSE(dos::fault::hit(Op::Write, error));
    EXPECT_EQ(error, dos::DosError::None);
    EXPECT_FALSE(dos::fault::lacking(dos::fault::Lack::KernelCopy));
    EXPECT_EQ(dos::fault::count(Op::Write), 2);  // counted from the guard's end
    // Clears the two hits just counted, which would otherwise stay in the shared count.
    dos::fault::reset();
}

}  // namespace
