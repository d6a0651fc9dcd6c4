// What the PNG and icon mutators share: their random source, the byte mutator they are
// handed, and how a result goes back to libFuzzer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace bytemut {

using Bytes = std::vector<uint8_t>;
using Rng = std::minstd_rand;
// Changes `size` bytes at `data` in place (capacity `maxSize`) and gives the new size:
// libFuzzer's own byte mutator in the fuzz build, anything alike in a test.
using ByteMutator = size_t (*)(uint8_t* data, size_t size, size_t maxSize);

inline uint32_t pick(Rng& rng, uint32_t n) {
    return n == 0 ? 0 : uint32_t(rng() % n);
}
inline bool chance(Rng& rng, uint32_t oneIn) {
    return pick(rng, oneIn) == 0;
}

// The result, cut to what libFuzzer allows: a cut-off file is an input worth trying too.
inline size_t store(const Bytes& out, uint8_t* data, size_t maxSize) {
    const size_t n = std::min(out.size(), maxSize);
    std::memcpy(data, out.data(), n);
    return n;
}

}  // namespace bytemut
