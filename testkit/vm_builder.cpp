#include "testkit/vm_builder.h"

namespace testkit {

uint32_t VmLayout::blockPosition(size_t blockIndex) const {
    uint32_t pos = 208;
    for (size_t i = 0; i < blockIndex && i < blocks.size(); ++i) pos += uint32_t(blocks[i].size());
    return pos;
}

uint32_t VmLayout::tablePosition() const {
    return blockPosition(blocks.size());
}

uint16_t VmLayout::entries() const {
    return uint16_t(blocks.size() + 1);
}

uint16_t VmLayout::tableSize() const {
    return uint16_t(32 + 12 * entries());
}

Bytes VmLayout::build() const {
    const uint32_t table = tablePosition();
    const uint16_t n = entries();
    ByteBuilder f(192);
    f.putBytes(0, {0xC7, 0x45, 0xCF, 0x53}).putU16(4, fileType).putText(20, token);
    f.putText(32, longName);
    f.zeros(8).u16(0xADEB).u16(tableSize()).u32(table);
    for (const Bytes& b : blocks) f.bytes(b);
    // The table header: mark, size, counts (none reserved, none free, all used, twice),
    // the map handle, and the end of the file counted from 208.
    f.u16(0xFB).zeros(6).u16(tableSize()).u16(0).u16(0).u16(n).u16(n).u16(0).u16(map);
    f.u8(0x46).u8(0).u32(table + tableSize() - 208).u32(0);
    // Entry 0 is the table; then one entry per block: number, 0xFF, 0, size, position.
    f.u16(1).u16(0xFF).u16(0).u16(tableSize()).u32(table);
    for (size_t i = 0; i < blocks.size(); ++i)
        f.u16(uint16_t(i + 2))
            .u16(0xFF)
            .u16(0)
            .u16(uint16_t(blocks[i].size()))
            .u32(blockPosition(i));
    return f.get();
}

}  // namespace testkit
