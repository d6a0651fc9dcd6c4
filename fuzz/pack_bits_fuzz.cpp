// Decodes arbitrary bytes with the PackBits reader, cut into blocks at chosen points, and
// packs them with the writer: the packed row must decode back to the same bytes, stay
// within the size bound, and a too small buffer must be reported, never overrun.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geosfmt/pack_bits.h"

using namespace geosfmt;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void decodeInBlocks(const uint8_t* data, size_t size, bool compacted, size_t cut, size_t rowBytes) {
    PackBitsReader reader(compacted);
    // The bytes before `cut` are one block, the rest the next one.
    std::vector<uint8_t> first(data, data + cut), second(data + cut, data + size);
    std::vector<uint8_t> row(rowBytes);
    reader.setSource(first, 0);
    size_t produced = 0;
    for (int block = 0; block < 2; ++block) {
        while (!reader.failed() && produced < 1 << 20) {
            size_t before = reader.position();
            if (!reader.readRow(row)) break;
            produced += row.size();
            check(reader.position() <= (block == 0 ? first.size() : second.size()));
            if (reader.position() == before && reader.pending() == 0) break;
        }
        if (block == 0) {
            if (reader.failed()) reader.reset();
            reader.setSource(second, 0);
        }
    }
    check(reader.next() == 0 || !reader.failed());
}

void roundTrip(const uint8_t* row, size_t n, size_t capacityCut) {
    size_t bound = packBitsBound(n);
    std::vector<uint8_t> out(bound + 16, 0xA5);
    PackBitsWriter writer;
    writer.setOutput(std::span<uint8_t>(out.data(), bound), 0);
    check(writer.putRow(std::span<const uint8_t>(row, n)));
    size_t packed = writer.position();
    check(packed <= bound);
    for (size_t i = bound; i < out.size(); ++i) check(out[i] == 0xA5);
    for (size_t i = 0; i < packed;) {
        check(out[i] != 0xFF);  // a repeat of 2 is never written
        i += out[i] < 0x80 ? size_t(out[i]) + 2 : 2;
    }

    PackBitsReader reader;
    reader.setSource(std::span<const uint8_t>(out.data(), packed), 0);
    std::vector<uint8_t> back(n);
    check(reader.readRow(back));
    check(reader.position() == packed && reader.pending() == 0);
    check(n == 0 || std::memcmp(back.data(), row, n) == 0);

    // The same row into a smaller buffer: overflow reported, guard bytes intact.
    if (packed == 0) return;
    size_t small = capacityCut % packed;
    std::vector<uint8_t> tight(small + 8, 0x5A);
    writer.setOutput(std::span<uint8_t>(tight.data(), small), 0);
    check(!writer.putRow(std::span<const uint8_t>(row, n)));
    check(writer.overflowed() && writer.position() <= small);
    for (size_t i = small; i < tight.size(); ++i) check(tight[i] == 0x5A);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    bool compacted = (data[0] & 1) == 0;
    size_t rowBytes = 1 + data[1] % 64;
    size_t body = size - 3;
    const uint8_t* bytes = data + 3;
    size_t cut = body ? data[2] % (body + 1) : 0;
    decodeInBlocks(bytes, body, compacted, cut, rowBytes);
    roundTrip(bytes, body, size_t(data[1]) * 7 + data[2]);
    return 0;
}
