#include <gtest/gtest.h>

#include "dos/clock.h"
#include "dos/cp437.h"

TEST(Cp437, MapsTheProgramsCharactersToUtf8) {
    EXPECT_EQ(dos::cp437ToUtf8("v1.1\xE1"), "v1.1\xC3\x9F");   // sharp s
    EXPECT_EQ(dos::cp437ToUtf8("\xDB\xFA\xF9"), "\xE2\x96\x88\xC2\xB7\xE2\x88\x99");
    EXPECT_EQ(dos::cp437ToUtf8("a\r\n\t"), "a\r\n\t");          // controls pass
    EXPECT_EQ(dos::cp437ToUtf8("\x84\x94\x81"), "\xC3\xA4\xC3\xB6\xC3\xBC");
}

TEST(Cp437, MapsUnicodeBackWhereACharacterExists) {
    for (int b = 0x20; b <= 0xFF; ++b)
        EXPECT_EQ(dos::unicodeToCp437(dos::cp437ToUnicode(uint8_t(b))), b) << b;
    EXPECT_EQ(dos::unicodeToCp437(0x20AC), -1);  // the euro sign has no code
}

TEST(Clock, GivesAPlausibleDate) {
    dos::Date d = dos::today();
    EXPECT_GE(d.year, 2020);
    EXPECT_GE(d.month, 1);
    EXPECT_LE(d.month, 12);
    EXPECT_GE(d.day, 1);
    EXPECT_LE(d.day, 31);
}
