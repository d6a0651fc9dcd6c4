// The icon target's mutator and cross-over: see icon_mutation.h.
#include "fuzz/mutators/icon_mutation.h"

// Defined by libFuzzer and handed to mutateIcon as its callback for raw byte changes.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    iconmut::Rng rng(seed);
    // The result is a separate buffer, so data can be overwritten here. Only mutateIcon's plain
    // byte mutation heeds maxSize; a rebuilt icon may be longer.
    return bytemut::store(iconmut::mutateIcon(rng, LLVMFuzzerMutate, data, size, maxSize), data,
                          maxSize);
}

extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1,
                                            const uint8_t* data2, size_t size2, uint8_t* out,
                                            size_t maxOutSize, unsigned int seed) {
    iconmut::Rng rng(seed);
    // Rows of data2 are refitted to data1's width, height and format; if either input does not
    // parse, data1 comes back unchanged.
    return bytemut::store(iconmut::crossIcon(rng, data1, size1, data2, size2), out, maxOutSize);
}
