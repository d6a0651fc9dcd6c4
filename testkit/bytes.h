// Little-endian byte builders for test fixtures, written from the byte layouts alone.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testkit {

using Bytes = std::vector<uint8_t>;

// Appends fields in order, or patches them at fixed offsets (growing with zeros).
class ByteBuilder {
  public:
    ByteBuilder() = default;
    explicit ByteBuilder(size_t zeros) : bytes_(zeros, 0) {}

    ByteBuilder& u8(uint8_t v);
    ByteBuilder& u16(uint16_t v);
    ByteBuilder& u32(uint32_t v);
    ByteBuilder& bytes(const Bytes& v);
    ByteBuilder& bytes(std::initializer_list<uint8_t> v);
    ByteBuilder& text(const std::string& v);  // the characters, no terminator
    ByteBuilder& zeros(size_t n);
    ByteBuilder& fill(size_t n, uint8_t v);
    ByteBuilder& padTo(size_t size, uint8_t v = 0);  // appends v until size() == size

    ByteBuilder& putU8(size_t at, uint8_t v);
    ByteBuilder& putU16(size_t at, uint16_t v);
    ByteBuilder& putU32(size_t at, uint32_t v);
    ByteBuilder& putBytes(size_t at, const Bytes& v);
    ByteBuilder& putText(size_t at, const std::string& v);

    size_t size() const { return bytes_.size(); }
    const Bytes& get() const { return bytes_; }
    operator const Bytes&() const { return bytes_; }

  private:
    void growTo(size_t size);
    Bytes bytes_;
};

// Field readers for checking results.
uint16_t u16At(const Bytes& b, size_t at);
uint32_t u32At(const Bytes& b, size_t at);
// `n` bytes from `at` (fewer when the buffer ends first).
Bytes slice(const Bytes& b, size_t at, size_t n);
// Bytes of a text, and a text of bytes.
Bytes bytesOf(const std::string& s);
std::string textOf(const Bytes& b);
// A readable hex dump, for test failure messages.
std::string hex(const Bytes& b);

}  // namespace testkit
