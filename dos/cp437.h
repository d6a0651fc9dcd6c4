// Code page 437, the character set of the programs' texts, and its mapping to Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The number of bytes (2 to 4) of the UTF-8 sequence that byte `lead` begins, or 0 when it
// begins none (an ASCII byte, a continuation byte, a byte UTF-8 never uses).
int utf8SequenceLength(uint8_t lead);

// The character that the `length` bytes of a UTF-8 sequence encode, or -1 when they are not
// well-formed: a byte after the first that is no continuation byte, an overlong form, a
// surrogate, or beyond U+10FFFF.
long decodeUtf8(const uint8_t* bytes, int length);

// Typed UTF-8 as code page 437: a character code page 437 lacks becomes '?'. Bytes that
// form no UTF-8 character pass unchanged, so a text already in code page 437 survives.
std::string utf8ToCp437(std::string_view text);

// How a UTF-8 text maps onto code page 437 exactly.
enum class Cp437Mapping {
    Exact,    // every character has its byte (ASCII control bytes pass as they are)
    Lacking,  // a character code page 437 lacks, or shows only as a control byte's glyph
    NotUtf8,  // bytes that form no UTF-8 character
};

// UTF-8 as code page 437 without substitutes: `out` receives the text only when the result
// is Exact, so that it converts back to the same UTF-8 with cp437ToUtf8; the one exception
// is Greek beta, typed for the sharp s (0xE1), which comes back as the sharp s.
Cp437Mapping utf8ToCp437Exact(std::string_view text, std::string& out);

}  // namespace dos
