#include "pxmoor/painter.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace pxmoor {

namespace {

// The number after the point: leading white space, one optional sign, then digits up to
// the first other character, in 32-bit arithmetic that wraps; the low 16 bits are kept.
std::uint16_t tokenNumberOf(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::uint32_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10u + std::uint32_t(*text++ - '0');
    if (negative) value = 0u - value;
    return std::uint16_t(value & 0xFFFFu);
}

}  // namespace

bool askNewToken(Console& console, geosfmt::GeosToken& token) {
    std::array<char, promptLineMax + 1> text{};
    if (!askLine(console, "4-letter icon-name", text)) return false;
    if (char* point = std::strchr(text.data(), '.')) {
        *point = '\0';
        token.number = tokenNumberOf(point + 1);
    }
    std::size_t length = std::strlen(text.data());
    for (std::size_t i = 0; i < token.chars.size(); ++i)
        token.chars[i] = i < length ? text[i] : '\0';
    return true;
}

}  // namespace pxmoor
