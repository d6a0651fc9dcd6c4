/*
 * Assembles a whole geode file in memory from a spec and returns its bytes together with the
 * offsets where things landed. buildGeode writes the header, reserves zeroed tables, then places
 * each resource image from buildResource and patches its size and position into the tables. Spec
 * overrides such as resourceCount and tableSize change only the written field, not the real
 * layout, so a test can make a file that contradicts itself. applicationSpec prepares a spec that
 * can be passed to buildGeode.
 */
#include "testkit/geode_builder.h"

namespace testkit {

namespace {

constexpr size_t HeaderSize = 22;
constexpr uint8_t HeaderFill = 0xE0;  // unused header bytes: 0xE0 + their offset
constexpr uint8_t GapFill = 0xCC;     // between header and handle table
constexpr uint8_t SlackFill = 0xDD;   // behind chunk data and in a resource's tail

struct ResourceImage {
    Bytes bytes;
    BuiltResource layout;
};

ResourceImage buildResource(const GeodeResource& r) {
    ResourceImage img;
    const size_t count = r.chunks.size();
    const size_t tableEnd = size_t(r.handleTable) + 2 * count;
    ByteBuilder b;
    for (size_t i = 0; i < HeaderSize; ++i) b.u8(uint8_t(HeaderFill + i));
    // For a handle table at 32 with three chunks, the gap fill covers 22 to 31 and the table 32 to
    // 37. A table that starts inside the header gets no gap.
    b.padTo(r.handleTable, GapFill);
    b.padTo(tableEnd, 0);
    if (b.size() < HeaderSize) b.padTo(HeaderSize, 0);

    // The order moves only the chunk data; handles keep following the chunk index. A data chunk
    // left out of a non-empty order keeps offset 0, the same as a free entry.
    std::vector<size_t> order = r.dataOrder;
    if (order.empty())
        for (size_t k = 0; k < count; ++k) order.push_back(k);

    img.layout.chunks.resize(count);
    for (size_t k = 0; k < count; ++k) {
        BuiltChunk& c = img.layout.chunks[k];
        c.handle = uint16_t(r.handleTable + 2 * k);
        c.offset = r.chunks[k].kind == GeodeChunk::Kind::Free    ? 0
                   : r.chunks[k].kind == GeodeChunk::Kind::Empty ? 0xFFFF
                                                                 : 0;
    }
    for (size_t k : order) {
        if (k >= count) continue;
        const GeodeChunk& ch = r.chunks[k];
        if (ch.kind != GeodeChunk::Kind::Data) continue;
        uint16_t sizeWord = ch.sizeWord ? *ch.sizeWord : uint16_t(ch.data.size());
        b.u16(sizeWord);
        // The offset is taken after the size word, so it points at the data: a chunk whose size
        // word is at 38 gets offset 40. Slack is not part of the size.
        img.layout.chunks[k].offset = uint16_t(b.size());
        img.layout.chunks[k].size = sizeWord;
        b.bytes(ch.data);
        b.fill(ch.slack, SlackFill);
    }
    b.fill(r.tail, SlackFill);

    // The handle table is written after the header so that an H below 22 overlays it.
    for (size_t k = 0; k < count; ++k)
        b.putU16(img.layout.chunks[k].handle, img.layout.chunks[k].offset);
    const uint16_t length = uint16_t(b.size());
    b.putU16(2, r.handleTable);
    b.putU16(8, r.blockSize ? *r.blockSize : length);
    b.putU16(10, r.entryCount ? *r.entryCount : uint16_t(count));
    b.putU16(20, r.word20 ? *r.word20 : (r.handleTable >= 32 ? length : uint16_t(0x2020)));
    // The header words just written may have overwritten entries of a table that starts inside the
    // header and runs past it, so the entries are written again and win. With a table at 20 and
    // two chunks, the first entry replaces the word at 20.
    if (tableEnd > HeaderSize && r.handleTable < HeaderSize)
        for (size_t k = 0; k < count; ++k)
            b.putU16(img.layout.chunks[k].handle, img.layout.chunks[k].offset);
    img.layout.length = length;
    img.bytes = b.get();
    return img;
}

}  // namespace

GeodeChunk GeodeChunk::of(Bytes data, uint16_t slack) {
    GeodeChunk c;
    c.data = std::move(data);
    c.slack = slack;
    return c;
}

GeodeChunk GeodeChunk::freeEntry() {
    GeodeChunk c;
    c.kind = Kind::Free;
    return c;
}

GeodeChunk GeodeChunk::emptyChunk() {
    GeodeChunk c;
    c.kind = Kind::Empty;
    return c;
}

// A handle is the offset of the chunk's table slot, not of its data: with a table at 32, chunk 3
// has handle 38.
uint16_t chunkHandle(const GeodeResource& resource, size_t k) {
    return uint16_t(resource.handleTable + 2 * k);
}

Bytes tokenBytes(const std::string& chars, uint16_t number) {
    ByteBuilder b;
    // Short tokens are filled up with zeros and long ones cut to four characters, so the result is
    // six bytes in each case.
    for (size_t i = 0; i < 4; ++i) b.u8(i < chars.size() ? uint8_t(chars[i]) : 0);
    b.u16(number);
    return b.get();
}

Bytes rootChunkData(uint16_t iconListHandle, const std::string& tokenChars, uint16_t tokenNumber,
                    size_t size) {
    // The six token bytes at 30 end at 36, so a smaller size is raised to hold them.
    if (size < 36) size = 36;
    ByteBuilder b(size);
    b.putU16(20, iconListHandle);
    b.putBytes(30, tokenBytes(tokenChars, tokenNumber));
    return b.get();
}

Bytes iconListData(const std::vector<IconListEntry>& entries) {
    ByteBuilder b;
    for (const IconListEntry& e : entries) b.u16(e.type).u16(e.handle).u16(e.resource);
    return b.get();
}

BuiltGeode buildGeode(const GeodeSpec& spec) {
    BuiltGeode out;
    const uint16_t n = uint16_t(spec.resources.size());
    const uint16_t nField = spec.resourceCount ? *spec.resourceCount : n;
    // With table entries 2 and 1 and two resources, the size table is at 320, the positions at
    // 324, the third table at 332, and the tables end at 336.
    out.sizeTable = 288u + 14u * spec.firstTableEntries + 4u * spec.secondTableEntries;
    out.positionTable = out.sizeTable + 2u * n;
    out.thirdTable = out.sizeTable + 6u * n;
    const uint32_t tablesEnd = out.sizeTable + 8u * n;

    ByteBuilder b(288);
    b.putBytes(0, {0xC7, 0x45, 0xCF, 0x53});
    b.putU16(4, spec.fileType);
    b.putBytes(20, tokenBytes(spec.tokenChars, spec.tokenNumber));
    // The cut to 159 characters keeps the closing zero at offset 191 or below.
    std::string name = spec.longName.substr(0, 159);
    b.putText(32, name);
    b.putU8(32 + name.size(), 0);
    b.putU16(208, nField);
    b.putU16(210, spec.firstTableEntries);
    b.putU16(212, spec.secondTableEntries);
    b.putU16(220, spec.rootHandle);
    b.putU16(222, spec.rootResource);
    b.putBytes(256, tokenBytes(spec.tokenChars, spec.tokenNumber));
    // These appends rely on the builder still being exactly 288 bytes long; the puts above all
    // stay inside that.
    b.fill(14u * spec.firstTableEntries, 0x11);
    b.fill(4u * spec.secondTableEntries, 0x22);
    b.zeros(8u * n);
    // The third table carries a recognisable word per resource, so that tests see it kept.
    for (uint16_t i = 0; i < n; ++i) b.putU16(out.thirdTable + 2u * i, uint16_t(0x3300 + i));

    // The default start is rounded up to a multiple of 16: 336 stays, 337 would become 352.
    uint32_t pos = spec.firstResource ? *spec.firstResource : (tablesEnd + 15u) & ~15u;
    for (uint16_t i = 0; i < n; ++i) {
        const GeodeResource& r = spec.resources[i];
        // The gap also comes before the first resource, so it shifts that one off the start chosen
        // above.
        pos += spec.resourceGap;
        ResourceImage img = buildResource(r);
        img.layout.position = pos;
        b.padTo(pos, 0);
        b.putBytes(pos, img.bytes);
        b.putU16(out.sizeTable + 2u * i, r.tableSize ? *r.tableSize : img.layout.length);
        b.putU32(out.positionTable + 4u * i, pos);
        pos += uint32_t(img.bytes.size());
        out.resources.push_back(std::move(img.layout));
    }
    // With no resources this still pads to the start position, so that the trailer does not follow
    // the tables directly.
    b.padTo(pos, 0);
    b.bytes(spec.trailer);
    out.bytes = b.get();
    return out;
}

GeodeSpec applicationSpec(const std::vector<IconSpec>& icons, const std::string& tokenChars,
                          uint16_t tokenNumber) {
    GeodeSpec spec;
    spec.tokenChars = tokenChars;
    spec.tokenNumber = tokenNumber;
    spec.firstTableEntries = 2;
    spec.secondTableEntries = 1;

    GeodeResource core;
    // This filler takes index 0, which makes the application resource number 1, as the icon list
    // and rootResource expect.
    core.chunks.push_back(GeodeChunk::of(Bytes(24, 0x42)));
    spec.resources.push_back(core);

    GeodeResource app;
    const uint16_t h = app.handleTable;
    std::vector<IconListEntry> list;
    // The handles are worked out before the chunks exist, so they depend on the push order below:
    // root chunk at h, icon list at h + 2, first icon at h + 4.
    for (size_t i = 0; i < icons.size(); ++i)
        list.push_back({icons[i].type, uint16_t(h + 4 + 2 * i), 1});
    app.chunks.push_back(GeodeChunk::of(rootChunkData(uint16_t(h + 2), tokenChars, tokenNumber)));
    app.chunks.push_back(GeodeChunk::of(iconListData(list)));
    for (const IconSpec& icon : icons) app.chunks.push_back(GeodeChunk::of(icon.data));
    spec.resources.push_back(app);

    spec.rootHandle = h;
    spec.rootResource = 1;
    return spec;
}

}  // namespace testkit
