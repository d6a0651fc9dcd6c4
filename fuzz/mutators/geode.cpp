// The geode target's mutator: application files changed as testkit's description of one and
// built again (see geode_model.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/mutators/geode_model.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzmut::addDefaultFlags(argc, argv, {"-len_control=0"});
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return fuzzmut::mutateGeodeFile(data, size, maxSize, seed, 8);
}
