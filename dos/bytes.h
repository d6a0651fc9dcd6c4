// Little-endian field access on byte spans, for every program. Every access is
// bounds-checked where it happens, with a test that cannot overflow: a field of n bytes at
// off fits when !(size < off || size - off < n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace dos {

// True when n bytes starting at off lie inside a buffer of `size` bytes.
constexpr bool fits(size_t size, size_t off, size_t n) {
    return !(size < off || size - off < n);
}

// Reads fields of a read-only byte span; a field that does not fit gives no value.
class ByteReader {
  public:
    constexpr ByteReader() = default;
    constexpr explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    constexpr size_t size() const { return bytes_.size(); }
    constexpr bool has(size_t off, size_t n) const { return fits(bytes_.size(), off, n); }
    constexpr std::span<const uint8_t> bytes() const { return bytes_; }

    constexpr std::optional<uint8_t> u8(size_t off) const {
        if (!has(off, 1)) return std::nullopt;
        return bytes_[off];
    }
    constexpr std::optional<uint16_t> u16le(size_t off) const {
        if (!has(off, 2)) return std::nullopt;
        return uint16_t(bytes_[off] | (unsigned(bytes_[off + 1]) << 8));
    }
    constexpr std::optional<uint32_t> u32le(size_t off) const {
        if (!has(off, 4)) return std::nullopt;
        return uint32_t(bytes_[off]) | (uint32_t(bytes_[off + 1]) << 8) |
               (uint32_t(bytes_[off + 2]) << 16) | (uint32_t(bytes_[off + 3]) << 24);
    }
    // The n bytes at off, or no value when they do not all fit.
    constexpr std::optional<std::span<const uint8_t>> slice(size_t off, size_t n) const {
        if (!has(off, n)) return std::nullopt;
        return bytes_.subspan(off, n);
    }

  private:
    std::span<const uint8_t> bytes_;
};

// Stores fields into a writable byte span; a field that does not fit is not stored, the
// call returns false and the writer remembers it (ok() is false from then on), so a row of
// puts can be checked once at its end.
class ByteWriter {
  public:
    constexpr ByteWriter() = default;
    constexpr explicit ByteWriter(std::span<uint8_t> bytes) : bytes_(bytes) {}

    constexpr size_t size() const { return bytes_.size(); }
    constexpr bool has(size_t off, size_t n) const { return fits(bytes_.size(), off, n); }
    // False once any put did not fit.
    constexpr bool ok() const { return ok_; }

    constexpr bool putU8(size_t off, uint8_t v) {
        if (!has(off, 1)) return ok_ = false;
        bytes_[off] = v;
        return true;
    }
    constexpr bool putU16le(size_t off, uint16_t v) {
        if (!has(off, 2)) return ok_ = false;
        bytes_[off] = uint8_t(v);
        bytes_[off + 1] = uint8_t(v >> 8);
        return true;
    }
    constexpr bool putU32le(size_t off, uint32_t v) {
        if (!has(off, 4)) return ok_ = false;
        for (int i = 0; i < 4; ++i) bytes_[off + size_t(i)] = uint8_t(v >> (8 * i));
        return true;
    }
    constexpr bool putBytes(size_t off, std::span<const uint8_t> v) {
        if (!has(off, v.size())) return ok_ = false;
        for (size_t i = 0; i < v.size(); ++i) bytes_[off + i] = v[i];
        return true;
    }

  private:
    std::span<uint8_t> bytes_;
    bool ok_ = true;
};

// Shorthands for a single field of a span.
constexpr std::optional<uint8_t> readU8(std::span<const uint8_t> b, size_t off) {
    return ByteReader(b).u8(off);
}
constexpr std::optional<uint16_t> readU16le(std::span<const uint8_t> b, size_t off) {
    return ByteReader(b).u16le(off);
}
constexpr std::optional<uint32_t> readU32le(std::span<const uint8_t> b, size_t off) {
    return ByteReader(b).u32le(off);
}

}  // namespace dos
