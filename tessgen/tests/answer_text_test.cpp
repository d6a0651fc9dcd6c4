#include "tessgen/answer_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

using tessgen::answerNumber;
using tessgen::fitAnswer;
using tessgen::iconNumberOf;
using tessgen::parseAnswer;

namespace {

const std::optional<std::string> Redo = std::nullopt;

TEST(AnswerTextTest, ParsesOneItemPerLine) {
    struct Case {
        std::string line;
        std::optional<std::string> answer;
    } cases[] = {
        {"MyApp", "MyApp"},
        {"", ""},                              // an empty line is the empty answer
        {"  MyApp  ", "MyApp"},                // blanks around an item go
        {"\"  MyApp  \"", "  MyApp  "},        // quoted, they stay
        {"Main, Street", Redo},                // a second item
        {"\"Main, Street\"", "Main, Street"},  // quoted, the comma is part of it
        {"Main,", Redo},                       // an empty second item is still one
        {",", Redo},
        {"\"open quote, to the end", "open quote, to the end"},
        {"\"quoted\" trailing", Redo},  // text after the closing quote
        {"\"quoted\"  \t ", "quoted"},  // gaps after it are fine
        {"\"quoted\",", Redo},
        {"\"\"", ""},
        {"\t\tTabbed", "Tabbed"},        // leading tabs are skipped
        {"Tabbed\t \t", "Tabbed\t \t"},  // only blanks are trimmed: a tab stays
        {"Tab\t x", "Tab\t x"},          // inside, tabs and blanks are kept
        {"a\"b\"c", "a\"b\"c"},          // quotes inside an unquoted item
        {"C:\\APPS\\TOOL.EXE", "C:\\APPS\\TOOL.EXE"},
        {"Stra\xE1"
         "e",
         "Stra\xE1"
         "e"},  // code page 437 passes unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(parseAnswer(c.line), c.answer) << "line: " << c.line;
}

TEST(AnswerTextTest, ReadsTheIconNumberAsA32BitFloat) {
    struct Case {
        std::string text;
        float value;
    } cases[] = {
        {"7", 7.0f},
        {"", 0.0f},
        {"abc", 0.0f},
        {"12abc", 12.0f},
        {"1 2", 12.0f},        // blanks inside digits are skipped
        {" 1\t2 . 5", 12.5f},  // and tabs, and around the point
        {"  42", 42.0f},
        {"+8", 8.0f},
        {"- 3", -3.0f},
        {"254.6", 254.6f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {".", 0.0f},
        {"-", 0.0f},
        {"2E2", 200.0f},
        {"25e+1", 250.0f},
        {"2.55e 2", 255.0f},
        {"1e-1", 0.1f},
        {"3E", 3.0f},  // an exponent without digits adds nothing
        {"3Ex", 3.0f},
        {"1e999999999", INFINITY},
        {"1e-999999999", 0.0f},
        {"&HFF", 255.0f},
        {"&hff", 255.0f},
        {"&H1g", 1.0f},
        {"&H", 0.0f},
        {"&O17", 15.0f},
        {"&17", 15.0f},
        {"&18", 1.0f},   // 8 is no octal digit
        {"&H 1", 0.0f},  // gaps are skipped only in decimal numbers
        {"&HFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 1e30f},
        {"255.00000001", 255.0f},  // the nearest float is 255 itself
        {"255.00002", 255.00002f},
        {"0000000000000000000000000000000000000000001", 1.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(answerNumber(c.text), c.value) << "text: " << c.text;
}

TEST(AnswerTextTest, IconNumberRangeIsTestedOnTheValueAndRoundsHalvesToEven) {
    struct Case {
        std::string text;
        int code;  // -1: "Out of Range, Please Re-Enter"
    } cases[] = {
        {"7", 7},      {"", 0},        {"abc", 0},       {"12abc", 12}, {"1 2", 12},
        {"&HFF", 255}, {"254.6", 255}, {"0.4", 0},       {"2.5", 2},    {"3.5", 4},
        {"0.5", 0},    {"1.5", 2},     {"254.5", 254},   {"255", 255},  {"255.00000001", 255},
        {"-0", 0},     {"-1", -1},     {"-0.4", -1},     {"255.4", -1}, {"256", -1},
        {"&H100", -1}, {"1e999", -1},  {"255.0001", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(iconNumberOf(answerNumber(c.text)), c.code) << c.text;
    EXPECT_EQ(iconNumberOf(NAN), -1);
}

TEST(AnswerTextTest, FitsAnswersToTheirWidth) {
    EXPECT_EQ(fitAnswer("AB", 4), "AB  ");
    EXPECT_EQ(fitAnswer("ABCDEF", 4), "ABCD");
    EXPECT_EQ(fitAnswer("", 7), "       ");
    EXPECT_EQ(fitAnswer("MYAPP", 8), "MYAPP   ");
    EXPECT_EQ(fitAnswer("12345678", 8), "12345678");
}

}  // namespace
