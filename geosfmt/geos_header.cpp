/*
 * Converts GEOS headers and their six-byte tokens between raw bytes and values. A header holds
 * nothing but its raw bytes: getters decode a field at its fixed offset on each call, and setters
 * overwrite it in place. Bytes below the long name that have no accessor therefore pass through
 * unchanged from fromBytes() to bytes().
 */
#include "geosfmt/geos_header.h"

#include <algorithm>

#include "dos/bytes.h"

namespace geosfmt {

bool hasGeosSignature(std::span<const uint8_t> bytes) {
    // The size test must come first: std::equal reads four bytes from `bytes` without knowing
    // where they end.
    return bytes.size() >= GeosSignature.size() &&
           std::equal(GeosSignature.begin(), GeosSignature.end(), bytes.begin());
}

GeosToken GeosToken::make(std::string_view chars, uint16_t number) {
    GeosToken t;
    // Characters past the fourth are dropped without notice.
    for (size_t i = 0; i < t.chars.size() && i < chars.size(); ++i) t.chars[i] = chars[i];
    t.number = number;
    return t;
}

std::optional<GeosToken> GeosToken::parse(std::span<const uint8_t> bytes, size_t off) {
    dos::ByteReader r(bytes);
    // Checking all six bytes here is what lets the reads below be dereferenced untested.
    if (!r.has(off, Size)) return std::nullopt;
    GeosToken t;
    for (size_t i = 0; i < t.chars.size(); ++i) t.chars[i] = char(*r.u8(off + i));
    t.number = *r.u16le(off + 4);
    return t;
}

bool GeosToken::write(std::span<uint8_t> bytes, size_t off) const {
    dos::ByteWriter w(bytes);
    if (!w.has(off, Size)) return false;
    for (size_t i = 0; i < chars.size(); ++i) w.putU8(off + i, uint8_t(chars[i]));
    w.putU16le(off + 4, number);
    return w.ok();
}

std::array<uint8_t, GeosToken::Size> GeosToken::bytes() const {
    std::array<uint8_t, Size> b{};
    dos::ByteWriter w(b);
    for (size_t i = 0; i < chars.size(); ++i) w.putU8(i, uint8_t(chars[i]));
    w.putU16le(4, number);
    return b;
}

std::string GeosToken::charsText() const {
    std::string out;
    for (char c : chars) {
        if (c == '\0') break;
        out += c;
    }
    return out;
}

std::string GeosToken::text() const {
    return charsText() + "." + std::to_string(number);
}

GeosHeader GeosHeader::newVmData() {
    GeosHeader h;
    std::copy(GeosSignature.begin(), GeosSignature.end(), h.bytes_.begin());
    dos::ByteWriter(h.bytes_).putU16le(FileTypeOffset, GeosFileTypeVmData);
    return h;
}

// Checks the length only; whether the bytes are a GEOS header is left to hasSignature().
std::optional<GeosHeader> GeosHeader::fromBytes(std::span<const uint8_t> bytes) {
    if (bytes.size() < Size) return std::nullopt;
    GeosHeader h;
    std::copy(bytes.begin(), bytes.begin() + Size, h.bytes_.begin());
    return h;
}

uint16_t GeosHeader::fileType() const {
    return *dos::readU16le(bytes_, FileTypeOffset);
}

GeosToken GeosHeader::token() const {
    return *GeosToken::parse(bytes_, TokenOffset);
}

void GeosHeader::setToken(const GeosToken& token) {
    const auto b = token.bytes();
    std::copy(b.begin(), b.end(), bytes_.begin() + TokenOffset);
}

std::string GeosHeader::longName() const {
    std::string out;
    // Loaded bytes may lack a zero byte, so the header's end also stops the loop, after 160
    // characters at most.
    for (size_t i = LongNameOffset; i < Size && bytes_[i] != 0; ++i) out += char(bytes_[i]);
    return out;
}

bool GeosHeader::setLongName(std::string_view name) {
    size_t n = std::min(name.size(), MaxLongName);
    // Clearing first removes the tail of a longer old name and supplies the closing zero: at most
    // 192 - 32 - 1 = 159 characters follow, so the last byte stays 0.
    std::fill(bytes_.begin() + LongNameOffset, bytes_.end(), uint8_t(0));
    for (size_t i = 0; i < n; ++i) bytes_[LongNameOffset + i] = uint8_t(name[i]);
    return n == name.size();
}

}  // namespace geosfmt
