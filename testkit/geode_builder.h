// Builds GEOS application files (geodes) for tests from a description, written from the
// byte layouts alone: the fixed header with token and long name, the counts at 208, the
// root reference at 220, the token copy at 256, the two skipped tables behind 288, the
// resource size, position and third tables, and resources with their 22-byte headers,
// handle tables and chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/bytes.h"

namespace testkit {

// Every field of the descriptions below has an initializer, so that one written with
// designated initializers names only the fields it sets.

// One handle table entry and, for a data chunk, its size word and data.
struct GeodeChunk {
    enum class Kind { Data, Free, Empty };
    Kind kind = Kind::Data;
    Bytes data{};        // the chunk's data; its length goes into the size word
    uint16_t slack = 0;  // unused bytes left behind the data before the next chunk
    // Overrides the size word (a contradictory chunk); by default it is data.size().
    std::optional<uint16_t> sizeWord{};

    static GeodeChunk of(Bytes data, uint16_t slack = 0);
    static GeodeChunk freeEntry();   // handle table entry 0
    static GeodeChunk emptyChunk();  // handle table entry 0xFFFF
};

// One resource: header at offset 0, handle table at H, then the chunks' data.
struct GeodeResource {
    uint16_t handleTable = 32;  // H; values below 22 overlap the header (the table wins)
    std::vector<GeodeChunk> chunks{};
    // The order in which the chunks' data are laid out (indices into chunks); empty means
    // handle order. Free and empty entries have no data and may be left out.
    std::vector<size_t> dataOrder{};
    uint16_t tail = 0;                    // bytes behind the last chunk's data, inside the resource
    std::optional<uint16_t> blockSize{};  // B at offset 8; default: the resource's length
    // The word at offset 20; default: the resource's length when H >= 32, else 0x2020.
    std::optional<uint16_t> word20{};
    // The resource size table entry; default: the resource's length.
    std::optional<uint16_t> tableSize{};
    // Overrides the entry count C at offset 10; default: chunks.size().
    std::optional<uint16_t> entryCount{};
};

struct GeodeSpec {
    uint16_t fileType = 2;
    std::string tokenChars = "TEST";  // 4 characters (shorter ones are padded with zeros)
    uint16_t tokenNumber = 0;
    std::string longName = "Test application";
    uint16_t firstTableEntries = 0;   // L at 210: 14-byte entries behind 288
    uint16_t secondTableEntries = 0;  // E at 212: 4-byte entries behind those
    uint16_t rootHandle = 0;          // word at 220
    uint16_t rootResource = 0;        // word at 222
    std::vector<GeodeResource> resources{};
    // Overrides N at 208 (a contradictory file); the tables still hold resources.size().
    std::optional<uint16_t> resourceCount{};
    uint32_t resourceGap = 0;  // bytes between the tables and each following resource
    // Where the first resource starts; default: behind the tables, rounded up to 16.
    std::optional<uint32_t> firstResource{};
    Bytes trailer{};  // bytes behind the last resource
};

// Where things landed in a built file, for checking results.
struct BuiltChunk {
    uint16_t handle = 0;  // the resource offset of its handle table entry (H + 2k)
    uint16_t offset = 0;  // D, the entry's value: data offset, 0 (free) or 0xFFFF (empty)
    uint16_t size = 0;    // the size word's value (0 for free and empty entries)
};

struct BuiltResource {
    uint32_t position = 0;  // absolute file offset
    uint16_t length = 0;    // bytes the resource occupies
    std::vector<BuiltChunk> chunks;
};

struct BuiltGeode {
    Bytes bytes;
    uint32_t sizeTable = 0;      // T = 288 + 14L + 4E
    uint32_t positionTable = 0;  // T + 2N
    uint32_t thirdTable = 0;     // T + 6N
    std::vector<BuiltResource> resources;
};

BuiltGeode buildGeode(const GeodeSpec& spec);

// The handle of chunk entry k of a resource: H + 2k.
uint16_t chunkHandle(const GeodeResource& resource, size_t k);

// Root chunk data: the icon list handle at 20, the token at 30 (at least 36 bytes).
Bytes rootChunkData(uint16_t iconListHandle, const std::string& tokenChars, uint16_t tokenNumber,
                    size_t size = 36);

struct IconListEntry {
    uint16_t type = 0;      // icon type code, e.g. 0x10C6
    uint16_t handle = 0;    // chunk handle of the icon data
    uint16_t resource = 0;  // resource number of the icon data
};

// Icon list data: one 6-byte entry each.
Bytes iconListData(const std::vector<IconListEntry>& entries);

// The 6 bytes of a token: 4 characters (padded with zeros) and the number.
Bytes tokenBytes(const std::string& chars, uint16_t number);

// A typical application: resource 0 holds one plain chunk; resource 1 holds the root chunk
// (handle H), the icon list (H + 2) and one chunk per icon (H + 4, H + 6, ...), the icon
// list naming those chunks in resource 1 with the given types. The root reference points at
// the root chunk and the token is set in the header, at 256 and in the root chunk.
struct IconSpec {
    uint16_t type = 0x10C6;
    Bytes data{};  // the icon's stored form
};
GeodeSpec applicationSpec(const std::vector<IconSpec>& icons,
                          const std::string& tokenChars = "TEST", uint16_t tokenNumber = 0);

}  // namespace testkit
