// The fixed 192-byte header at the start of every GEOS file: signature, file type, the
// token that picks the desktop icon, and the long name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace geosfmt {

constexpr size_t GeosHeaderSize = 192;
constexpr std::array<uint8_t, 4> GeosSignature = {0xC7, 0x45, 0xCF, 0x53};
constexpr uint16_t GeosFileTypeVmData = 1;

// True when the bytes begin with the GEOS signature.
bool hasGeosSignature(std::span<const uint8_t> bytes);

// Four characters and a number; 6 bytes in files.
struct GeosToken {
    static constexpr size_t Size = 6;

    std::array<char, 4> chars{};
    uint16_t number = 0;

    // From four characters (a shorter text is padded with zeros) and a number.
    static GeosToken make(std::string_view chars, uint16_t number);
    static std::optional<GeosToken> parse(std::span<const uint8_t> bytes, size_t off = 0);
    // Stores the six bytes at `off`; false (nothing stored) when they do not fit.
    [[nodiscard]] bool write(std::span<uint8_t> bytes, size_t off = 0) const;
    // The six bytes as files hold them.
    std::array<uint8_t, Size> bytes() const;
    // The characters up to a zero byte (at most four): the token's name part.
    std::string charsText() const;
    // As users see it: the characters (up to a zero byte), a point and the number.
    std::string text() const;

    bool operator==(const GeosToken&) const = default;
};

class GeosHeader {
  public:
    static constexpr size_t Size = GeosHeaderSize;
    static constexpr size_t FileTypeOffset = 4;
    static constexpr size_t TokenOffset = 20;
    static constexpr size_t LongNameOffset = 32;
    // Characters of the longest long name that fits with its zero byte.
    static constexpr size_t MaxLongName = Size - LongNameOffset - 1;

    // All zeros: not yet a GEOS file.
    GeosHeader() = default;
    // The header of a new VM data file: zeros, the signature and file type 1.
    static GeosHeader newVmData();
    // The first 192 bytes; none when there are fewer.
    static std::optional<GeosHeader> fromBytes(std::span<const uint8_t> bytes);

    const std::array<uint8_t, Size>& bytes() const { return bytes_; }

    bool hasSignature() const { return hasGeosSignature(bytes_); }
    uint16_t fileType() const;
    // A GEOS file of type 1, the only kind opened as a VM file.
    bool isVmData() const { return hasSignature() && fileType() == GeosFileTypeVmData; }

    GeosToken token() const;
    void setToken(const GeosToken& token);

    // The text at offset 32 up to its zero byte (or the end of the header).
    std::string longName() const;
    // Stores the name and a zero byte, and clears the rest of the header after it. A name
    // longer than MaxLongName is cut there; the result is then false.
    bool setLongName(std::string_view name);

  private:
    std::array<uint8_t, Size> bytes_{};
};

}  // namespace geosfmt
