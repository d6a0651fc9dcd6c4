/*
 * Encodes an icon drawn by a pixel callback into its stored byte form. Each row's mask bytes and
 * optional colour bytes are gathered into one buffer, which is run-length packed if asked and then
 * wrapped in the header and trailing bytes.
 */
#include "testkit/icon_builder.h"

#include "testkit/bytes.h"

namespace testkit {

Bytes packBits(const Bytes& in) {
    Bytes out;
    size_t i = 0;
    while (i < in.size()) {
        size_t run = 1;
        while (i + run < in.size() && in[i + run] == in[i] && run < 127) ++run;
        if (run >= 3) {
            out.push_back(uint8_t(257 - run));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        // A literal run stops where three equal bytes begin. The test above has ruled that out at
        // the start, so n is at least 1: {5, 5, 5, 9} gives 254, 5, 0, 9.
        size_t start = i, n = 0;
        while (i < in.size() && n < 128) {
            if (i + 2 < in.size() && in[i] == in[i + 1] && in[i] == in[i + 2]) break;
            ++i;
            ++n;
        }
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), in.begin() + long(start), in.begin() + long(i));
    }
    return out;
}

Bytes storedIcon(uint8_t kind, int width, int height, const std::function<int(int, int)>& pixel,
                 bool packed) {
    const bool colour = kind == StoredKindVga;
    const int maskBytes = (width + 7) / 8;
    const int colourBytes = colour ? (width + 1) / 2 : 0;
    Bytes data;
    for (int y = 1; y <= height; ++y) {
        Bytes mask(size_t(maskBytes), 0), col(size_t(colourBytes), 0);
        for (int x = 1; x <= width; ++x) {
            int v = pixel(x, y);
            // The mask bit tells transparent from colour 0, since both leave the nibble zero.
            if (v < 0) continue;
            mask[size_t((x - 1) / 8)] |= uint8_t(0x80 >> ((x - 1) % 8));
            if (colour) col[size_t((x - 1) / 2)] |= uint8_t((x - 1) % 2 ? v : v << 4);
        }
        data.insert(data.end(), mask.begin(), mask.end());
        data.insert(data.end(), col.begin(), col.end());
    }
    if (packed) data = packBits(data);
    ByteBuilder b;
    b.u8(kind).u16(uint16_t(width)).u16(uint16_t(height));
    // The 6 counts the width, height, compaction and format bytes before the data.
    b.u8(0x1A).u16(uint16_t(6 + data.size()));
    b.u16(uint16_t(width)).u16(uint16_t(height)).u8(packed ? 1 : 0).u8(colour ? 0x11 : 0x00);
    b.bytes(data).u8(0).u16(0);
    return b.get();
}

}  // namespace testkit
