// Pieces shared by the structure-aware mutators: a seeded random source, little-endian
// fields that read 0 outside a buffer, a PackBits packer of the mutators' own (the one under
// test must not write the inputs that test it), and libFuzzer's byte mutator for the opaque
// parts of a structure.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "testkit/bytes.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace fuzzmut {

using testkit::Bytes;

class Rng {
  public:
    explicit Rng(unsigned seed) : gen_(seed) {}
    uint32_t below(uint32_t n) { return n == 0 ? 0 : uint32_t(gen_() % n); }
    bool oneIn(uint32_t n) { return below(n) == 0; }
    uint32_t range(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }
    uint8_t byte() { return uint8_t(gen_()); }
    uint16_t word() { return uint16_t(gen_()); }
    uint32_t dword() { return uint32_t(gen_()); }
    // A value near v, or one of the edges that 16-bit fields are read with.
    uint16_t tweak16(uint16_t v) {
        static constexpr uint16_t edges[] = {0, 1, 2, 0xFF, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
        switch (below(6)) {
            case 0:
                return uint16_t(v + 1);
            case 1:
                return uint16_t(v - 1);
            case 2:
                return uint16_t(v + range(2, 64));
            case 3:
                return uint16_t(v - range(2, 64));
            case 4:
                return edges[below(8)];
            default:
                return word();
        }
    }
    uint32_t tweak32(uint32_t v) {
        switch (below(5)) {
            case 0:
                return v + range(1, 16);
            case 1:
                return v - range(1, 16);
            case 2:
                return below(2) ? 0u : 0xFFFFFFFFu;
            case 3:
                return v ^ (1u << below(32));
            default:
                return dword();
        }
    }

  private:
    std::mt19937 gen_;
};

inline uint16_t get16(const Bytes& b, size_t at) {
    return at + 2 <= b.size() ? uint16_t(b[at] | (b[at + 1] << 8)) : 0;
}
inline uint32_t get32(const Bytes& b, size_t at) {
    return at + 4 <= b.size() ? uint32_t(get16(b, at) | (uint32_t(get16(b, at + 2)) << 16)) : 0;
}
// Stores only where the field fits.
inline void put16(Bytes& b, size_t at, uint16_t v) {
    if (at + 2 > b.size()) return;
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    if (at + 4 > b.size()) return;
    put16(b, at, uint16_t(v));
    put16(b, at + 2, uint16_t(v >> 16));
}
inline Bytes sliceOf(const Bytes& b, size_t at, size_t n) {
    if (at >= b.size()) return {};
    return Bytes(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + n)));
}

// The bytes changed by libFuzzer's own mutations, at most maxSize of them afterwards.
inline void mutateBytes(Bytes& b, size_t maxSize) {
    if (maxSize == 0) maxSize = 1;
    if (b.empty()) b.push_back(0);
    const size_t used = std::min(b.size(), maxSize);
    b.resize(std::max(used, maxSize));
    b.resize(LLVMFuzzerMutate(b.data(), used, maxSize));
}

// PackBits as the bitmap rows hold it: 0-127 copies the next h + 1 bytes, 128-255 repeats
// the next byte 257 - h times. Each row is packed on its own.
inline void packRow(const uint8_t* row, size_t n, Bytes& out) {
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 129 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            out.push_back(uint8_t(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        const size_t start = i;
        while (i < n && i - start < 128) {
            if (i + 2 < n && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
            ++i;
        }
        out.push_back(uint8_t(i - start - 1));
        out.insert(out.end(), row + start, row + i);
    }
}

// Where each of up to `lines` rows ends in PackBits data (or plain rows), as long as no run
// crosses a row's end: the places where a block's rows can be split.
inline std::vector<size_t> rowEnds(const Bytes& data, size_t rowBytes, bool compacted,
                                   size_t lines) {
    std::vector<size_t> ends;
    size_t pos = 0;
    for (size_t line = 0; line < lines && rowBytes > 0; ++line) {
        if (!compacted) {
            pos += rowBytes;
            if (pos > data.size()) break;
            ends.push_back(pos);
            continue;
        }
        size_t need = rowBytes;
        while (need > 0 && pos < data.size()) {
            const uint8_t h = data[pos];
            const size_t count = h < 128 ? size_t(h) + 1 : 257 - size_t(h);
            if (count > need) return ends;
            pos += h < 128 ? 1 + count : 2;
            need -= count;
        }
        if (need > 0 || pos > data.size()) break;
        ends.push_back(pos);
    }
    return ends;
}

// Sets libFuzzer flags that the command line does not set itself. The mutators make whole
// files whose length they choose, so libFuzzer's slowly growing length limit (which starts
// at 4 bytes from an empty corpus) would keep them from making any file at all.
inline void addDefaultFlags(int* argc, char*** argv, std::initializer_list<const char*> flags) {
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    for (const char* flag : flags) {
        const size_t name = size_t(std::strchr(flag, '=') - flag) + 1;
        const bool given = std::any_of(args.begin(), args.end(), [&](const char* a) {
            return std::strncmp(a, flag, name) == 0;
        });
        if (!given) args.push_back(const_cast<char*>(flag));
    }
    *argc = int(args.size());
    args.push_back(nullptr);
    *argv = args.data();
}

}  // namespace fuzzmut
