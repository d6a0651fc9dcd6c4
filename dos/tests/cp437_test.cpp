#include "dos/cp437.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dos/clock.h"

TEST(Cp437, MapsTheProgramsCharactersToUtf8) {
    EXPECT_EQ(dos::cp437ToUtf8("v1.1\xE1"), "v1.1\xC3\x9F");  // sharp s
    EXPECT_EQ(dos::cp437ToUtf8("\xDB\xFA\xF9"), "\xE2\x96\x88\xC2\xB7\xE2\x88\x99");
    EXPECT_EQ(dos::cp437ToUtf8("a\r\n\t"), "a\r\n\t");  // controls pass
    EXPECT_EQ(dos::cp437ToUtf8("\x84\x94\x81"), "\xC3\xA4\xC3\xB6\xC3\xBC");
}

TEST(Cp437, MapsUnicodeBackWhereACharacterExists) {
    for (int b = 0x20; b <= 0xFF; ++b)
        EXPECT_EQ(dos::unicodeToCp437(dos::cp437ToUnicode(uint8_t(b))), b) << b;
    EXPECT_EQ(dos::unicodeToCp437(0x20AC), -1);  // the euro sign has no code
}

// Only well-formed UTF-8 gives a character; everything else is refused whole.
TEST(Cp437, DecodesOnlyWellFormedUtf8) {
    struct Case {
        const char* bytes;
        long character;
    } cases[] = {
        {"\xC3\x9F", 0xDF},  // the shortest two-byte form
        {"\xC2\x80", 0x80},
        {"\xE2\x82\xAC", 0x20AC},
        {"\xF0\x9F\x98\x80", 0x1F600},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},  // the last character there is
        {"\xE0\x9F\xBF", -1},            // overlong: U+07FF in three bytes
        {"\xF0\x8F\xBF\xBF", -1},        // overlong: U+FFFF in four bytes
        {"\xED\xA0\x80", -1},            // a surrogate
        {"\xF4\x90\x80\x80", -1},        // beyond U+10FFFF
        {"\xC3\x41", -1},                // no continuation byte
        {"\xE2\x82\xC0", -1},
    };
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.bytes);
        int length = dos::utf8SequenceLength(p[0]);
        ASSERT_EQ(size_t(length), std::strlen(c.bytes)) << testing::PrintToString(c.bytes);
        EXPECT_EQ(dos::decodeUtf8(p, length), c.character) << testing::PrintToString(c.bytes);
    }
    for (int b : {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xF5, 0xFF})
        EXPECT_EQ(dos::utf8SequenceLength(uint8_t(b)), 0) << b;
}

TEST(Cp437, TurnsUtf8TextIntoCodePage437) {
    EXPECT_EQ(dos::utf8ToCp437("Stra\xC3\x9F"
                               "e"),
              "Stra\xE1"
              "e");
    EXPECT_EQ(dos::utf8ToCp437("\xE2\x96\x88\xCE\xB2"), "\xDB\xE1");  // a block, beta as sharp s
    EXPECT_EQ(dos::utf8ToCp437("\xE2\x82\xAC!"), "?!");               // no euro sign
    EXPECT_EQ(dos::utf8ToCp437("\xE1\xFF"), "\xE1\xFF");              // no UTF-8: unchanged
    EXPECT_EQ(dos::utf8ToCp437("\xC3"), "\xC3");                      // cut short
    EXPECT_EQ(dos::utf8ToCp437("\xE2\xC3\x9F"), "\xE2\xE1");          // a broken one, then one
}

// Every character of the Basic Multilingual Plane that maps exactly converts back to
// itself, except Greek beta, which is typed for the sharp s and comes back as that.
TEST(Cp437, ExactMappingConvertsBackButForBeta) {
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string utf8;
        dos::appendUtf8(utf8, c);
        std::string out;
        if (dos::utf8ToCp437Exact(utf8, out) != dos::Cp437Mapping::Exact) continue;
        ASSERT_EQ(out.size(), 1u) << std::hex << uint32_t(c);
        EXPECT_EQ(dos::cp437ToUtf8(out), c == 0x03B2 ? "\xC3\x9F" : utf8)
            << std::hex << uint32_t(c);
    }
}

TEST(Clock, GivesAPlausibleDate) {
    dos::Date d = dos::today();
    EXPECT_GE(d.year, 2020);
    EXPECT_GE(d.month, 1);
    EXPECT_LE(d.month, 12);
    EXPECT_GE(d.day, 1);
    EXPECT_LE(d.day, 31);
}
