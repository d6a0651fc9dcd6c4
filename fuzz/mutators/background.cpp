// The background target's mutator: backgrounds, changed in their picture's size and kind,
// prefix, palette, blocks, links and rows, and written back as whole VM files.
#include <cstddef>
#include <cstdint>

#include "fuzz/mutators/vm_model.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzmut::addDefaultFlags(argc, argv, {"-len_control=0", "-max_len=16384"});
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return fuzzmut::mutateVmFile(data, size, maxSize, seed, 85, 10);
}
