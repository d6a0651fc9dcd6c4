// The VM file target's mutator: VM files of a few blocks, backgrounds among them (the target
// walks a background's chain and rows too), changed field by field and written back whole.
#include <cstddef>
#include <cstdint>

#include "fuzz/mutators/vm_model.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzmut::addDefaultFlags(argc, argv, {"-len_control=0", "-max_len=16384"});
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return fuzzmut::mutateVmFile(data, size, maxSize, seed, 50, 6);
}
