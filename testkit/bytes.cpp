/*
 * Builds byte vectors for test fixtures through chained calls and reads fields back out of them.
 * Appending methods work at the end of one vector, while the put methods overwrite at an absolute
 * offset and lengthen the vector first if needed, so both styles can be mixed on one builder.
 * Values wider than a byte are stored low byte first, and the readers expect that order.
 */
#include "testkit/bytes.h"

#include <cstdio>

namespace testkit {

ByteBuilder& ByteBuilder::u8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
}

ByteBuilder& ByteBuilder::u16(uint16_t v) {
    bytes_.push_back(uint8_t(v));
    bytes_.push_back(uint8_t(v >> 8));
    return *this;
}

ByteBuilder& ByteBuilder::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
    return *this;
}

ByteBuilder& ByteBuilder::bytes(const Bytes& v) {
    bytes_.insert(bytes_.end(), v.begin(), v.end());
    return *this;
}

ByteBuilder& ByteBuilder::bytes(std::initializer_list<uint8_t> v) {
    bytes_.insert(bytes_.end(), v.begin(), v.end());
    return *this;
}

ByteBuilder& ByteBuilder::text(const std::string& v) {
    bytes_.insert(bytes_.end(), v.begin(), v.end());
    return *this;
}

ByteBuilder& ByteBuilder::zeros(size_t n) {
    return fill(n, 0);
}

ByteBuilder& ByteBuilder::fill(size_t n, uint8_t v) {
    bytes_.insert(bytes_.end(), n, v);
    return *this;
}

// Here size is a total length, not a count to add; a buffer already that long is left uncut.
ByteBuilder& ByteBuilder::padTo(size_t size, uint8_t v) {
    if (bytes_.size() < size) bytes_.resize(size, v);
    return *this;
}

void ByteBuilder::growTo(size_t size) {
    if (bytes_.size() < size) bytes_.resize(size, 0);
}

ByteBuilder& ByteBuilder::putU8(size_t at, uint8_t v) {
    growTo(at + 1);
    bytes_[at] = v;
    return *this;
}

// With 3 bytes present, a put at 4 grows the buffer to 6 and leaves byte 3 zero.
ByteBuilder& ByteBuilder::putU16(size_t at, uint16_t v) {
    growTo(at + 2);
    bytes_[at] = uint8_t(v);
    bytes_[at + 1] = uint8_t(v >> 8);
    return *this;
}

ByteBuilder& ByteBuilder::putU32(size_t at, uint32_t v) {
    growTo(at + 4);
    for (int i = 0; i < 4; ++i) bytes_[at + i] = uint8_t(v >> (8 * i));
    return *this;
}

ByteBuilder& ByteBuilder::putBytes(size_t at, const Bytes& v) {
    growTo(at + v.size());
    for (size_t i = 0; i < v.size(); ++i) bytes_[at + i] = v[i];
    return *this;
}

ByteBuilder& ByteBuilder::putText(size_t at, const std::string& v) {
    return putBytes(at, Bytes(v.begin(), v.end()));
}

uint16_t u16At(const Bytes& b, size_t at) {
    // A field that does not fit reads as 0, just like a stored zero, so check the size where the
    // difference matters.
    if (b.size() < at + 2) return 0;
    return uint16_t(b[at] | (b[at + 1] << 8));
}

uint32_t u32At(const Bytes& b, size_t at) {
    if (b.size() < at + 4) return 0;
    // Each byte is widened before its shift, so a top byte of 0x80 or more never reaches the sign
    // bit of an int.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

Bytes slice(const Bytes& b, size_t at, size_t n) {
    if (at >= b.size()) return {};
    // The end is clamped to the buffer: 10 bytes with at 8 and n 5 give bytes 8 and 9.
    size_t end = at + n > b.size() ? b.size() : at + n;
    return Bytes(b.begin() + long(at), b.begin() + long(end));
}

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string textOf(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

std::string hex(const Bytes& b) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", b[i]);
        if (i) out += ' ';
        out += buf;
    }
    return out;
}

}  // namespace testkit
