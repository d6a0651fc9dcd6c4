/*
 * Converts text between code page 437 bytes and UTF-8, with Unicode code points as the step
 * between. Two tables give the glyph of each byte outside printable ASCII, and the way back
 * searches the same tables, so both directions agree. Of the two conversions from UTF-8, one
 * accepts whatever it is given and substitutes, while the other reports text that is malformed or
 * has no byte of its own.
 */
#include "dos/cp437.h"

#include <utility>

namespace dos {

namespace {

// The glyphs of bytes 0x00-0x1F and 0x7F-0xFF; 0x20-0x7E are ASCII.
constexpr char32_t low[32] = {0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                              0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                              0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                              0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// Indexed by byte - 0x7F, so the order of the entries is the mapping: 0xE1 is entry 98, 0x00DF.
constexpr char32_t high[129] = {
    0x2302,  // 0x7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

// Gives the glyph even for control bytes, so 0x0A becomes U+25D9; callers that want a line end to
// stay one must test for it first.
char32_t cp437ToUnicode(uint8_t b) {
    if (b < 0x20) return low[b];
    if (b < 0x7F) return b;
    return high[b - 0x7F];
}

int unicodeToCp437(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return int(c);
    if (c < 0x20) return int(c);  // control characters pass as themselves
    // A linear search is enough for 129 entries. U+007F is in neither table and gives -1.
    for (int b = 0x7F; b <= 0xFF; ++b)
        if (high[b - 0x7F] == c) return b;
    for (int b = 1; b < 0x20; ++b)
        if (low[b] == c) return b;
    // This works one way only, as 0xE1 goes back out as U+00DF.
    if (c == 0x03B2) return 0xE1;  // Greek beta is commonly typed for the sharp s glyph
    return -1;
}

// The value is not checked, so the caller must pass a valid code point. U+263A takes the
// three-byte form and gives E2 98 BA.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string cp437ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char b : text) {
        // Control bytes stay as they are, so line ends and tabs keep their effect instead of
        // turning into glyphs.
        if (b < 0x20 || b == 0x7F)
            out += char(b);
        else
            appendUtf8(out, cp437ToUnicode(b));
    }
    return out;
}

// 0 covers ASCII as well as bytes that cannot lead a sequence: 0xC0 and 0xC1 would only encode
// values below 0x80, and those from 0xF5 on lie past U+10FFFF.
int utf8SequenceLength(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Needs n from 2 to 4 and n readable bytes at p. The mask strips the length bits of the lead byte:
// for n = 3 it is 0x0F, so 0xE2 leaves 2.
long decodeUtf8(const uint8_t* p, int n) {
    long c = p[0] & (0x7F >> n);
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        c = (c << 6) | (p[i] & 0x3F);
    }
    // The smallest value that needs n bytes. A longer form than necessary is refused: E0 80 80
    // decodes to 0, below 0x800.
    static const long minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < minimum[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    return c;
}

std::string utf8ToCp437(std::string_view text) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        int n = utf8SequenceLength(p[i]);
        long c = -1;
        if (n > 0 && text.size() - i >= size_t(n)) c = decodeUtf8(p + i, n);
        // ASCII comes here too, as its sequence length is 0. A malformed byte is copied alone, so
        // text already in code page 437 mostly passes through: a lone 0x81 stays 0x81.
        if (c < 0) {
            out += char(p[i]);
            ++i;
            continue;
        }
        int b = unicodeToCp437(char32_t(c));
        out += b < 0 ? '?' : char(b);
        i += size_t(n);
    }
    return out;
}

Cp437Mapping utf8ToCp437Exact(std::string_view text, std::string& out) {
    std::string mapped;
    mapped.reserve(text.size());
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    bool lacking = false;
    size_t i = 0;
    while (i < text.size()) {
        if (p[i] < 0x80) {
            mapped += char(p[i++]);
            continue;
        }
        int n = utf8SequenceLength(p[i]);
        // Malformed input ends the work at once, while a lacking character is only noted, so
        // NotUtf8 wins when both occur.
        if (n == 0 || text.size() - i < size_t(n)) return Cp437Mapping::NotUtf8;
        long c = decodeUtf8(p + i, n);
        if (c < 0) return Cp437Mapping::NotUtf8;
        int b = unicodeToCp437(char32_t(c));
        // A glyph of a control byte would come back as that control byte, not as itself.
        if (b < 0x20 || b == 0x7F)
            lacking = true;
        else
            mapped += char(b);
        i += size_t(n);
    }
    if (lacking) return Cp437Mapping::Lacking;
    // Only an exact result is stored; otherwise out keeps what it held.
    out = std::move(mapped);
    return Cp437Mapping::Exact;
}

}  // namespace dos
