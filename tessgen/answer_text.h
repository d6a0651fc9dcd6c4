// Turning one typed answer line into the answer it gives: the item rules, the icon-number
// conversion and the fitting of an answer to its field width.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessgen {

// The one item of an answer line: a text in double quotes taken as it is (up to the
// closing quote or the end of the line), or the text up to the first comma without its
// trailing blanks. Blanks, tabs and line feeds around the item are skipped. Nothing when
// anything else follows the item (the line must be typed again).
std::optional<std::string> parseAnswer(std::string_view line);

// An answer read as a number, held as a 32-bit float: an optional sign, digits, a
// decimal point and an exponent, with blanks, tabs and line feeds inside skipped; &H
// hexadecimal, &O or & octal whole numbers. Reading stops at the first character that
// cannot continue the number; a text that does not begin with one reads as 0.
float answerNumber(std::string_view text);

// The icon number for a value: the nearest integer, halves to the even one; -1 when the
// value itself lies below 0 or above 255.
int iconNumberOf(float value);

// The text cut to `width` characters, or padded with blanks to it.
std::string fitAnswer(std::string_view text, size_t width);

}  // namespace tessgen
