// Code page 437, the character set of the programs' texts, and its mapping to Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace dos {

// The Unicode character that code page 437 byte `b` shows. Bytes below 0x20 map to the
// glyphs the DOS screen shows for them (0x01 a smiling face, ...), except where noted by
// cp437ToUnicodeText.
char32_t cp437ToUnicode(uint8_t b);

// The code page 437 byte for Unicode character `c`, or -1 when code page 437 has none.
int unicodeToCp437(char32_t c);

// A code page 437 text as UTF-8. Control bytes (below 0x20 and 0x7F) pass unchanged, so
// line ends and tabs keep working on a terminal.
std::string cp437ToUtf8(const std::string& text);

// Appends the UTF-8 form of `c` to `out`.
void appendUtf8(std::string& out, char32_t c);

}  // namespace dos
