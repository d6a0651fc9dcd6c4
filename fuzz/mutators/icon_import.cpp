// The icon import target's mutator and cross-over: its input is one byte that chooses the
// icon's kind and a PNG file, which is mutated as the PNG target's are (png_mutation.h).
#include <algorithm>
#include <cstring>

#include "fuzz/mutators/png_mutation.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// The choice byte and the PNG, cut to what libFuzzer allows.
size_t store(uint8_t choice, const pngmut::Bytes& png, uint8_t* data, size_t maxSize) {
    if (maxSize == 0) return 0;
    data[0] = choice;
    const size_t n = std::min(png.size(), maxSize - 1);
    std::memcpy(data + 1, png.data(), n);
    return 1 + n;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    pngmut::Rng rng(seed);
    uint8_t choice = size > 0 ? data[0] : uint8_t(rng());
    if (rng() % 16 == 0) choice = uint8_t(rng());
    const uint8_t* png = size > 0 ? data + 1 : data;
    const size_t pngSize = size > 0 ? size - 1 : 0;
    const size_t room = maxSize > 0 ? maxSize - 1 : 0;
    return store(choice, pngmut::mutatePng(rng, LLVMFuzzerMutate, png, pngSize, room), data,
                 maxSize);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1,
                                            const uint8_t* data2, size_t size2, uint8_t* out,
                                            size_t maxOutSize, unsigned int seed) {
    if (size1 < 1 || size2 < 1) return 0;
    pngmut::Rng rng(seed);
    return store(data1[0], pngmut::crossPng(rng, data1 + 1, size1 - 1, data2 + 1, size2 - 1), out,
                 maxOutSize);
}
