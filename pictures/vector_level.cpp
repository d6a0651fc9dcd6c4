/*
 * Finds the best level once and keeps one current level for the whole process, which starts there.
 * vectorLevel() reads it and ScopedVectorLevel swaps it. It is a plain variable, so guards must
 * nest and must not change it while another thread reads it.
 */
#include "pictures/vector_level.h"

#include <algorithm>

#include "pictures/pcx_kernels.h"

namespace pictures {

namespace {

VectorLevel& levelInUse() {
    static VectorLevel level = bestVectorLevel();
    return level;
}

}  // namespace

VectorLevel bestVectorLevel() {
#if PICTURES_X86_KERNELS
    static const VectorLevel best = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2")) return VectorLevel::Sse2;
        // Avx512 needs all six features: a processor with avx512f but without gfni gets Avx2.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
            __builtin_cpu_supports("gfni") && __builtin_cpu_supports("bmi2"))
            return VectorLevel::Avx512;
        return VectorLevel::Avx2;
    }();
    return best;
#else
    return VectorLevel::Portable;
#endif
}

VectorLevel vectorLevel() {
    return levelInUse();
}

const char* vectorLevelName(VectorLevel level) {
    switch (level) {
        case VectorLevel::Portable:
            return "portable";
        case VectorLevel::Sse2:
            return "sse2";
        case VectorLevel::Avx2:
            return "avx2";
        case VectorLevel::Avx512:
            return "avx512";
    }
    return "?";
}

// previous_ is saved before the body overwrites the level. std::min relies on the enum running
// from lowest to highest.
ScopedVectorLevel::ScopedVectorLevel(VectorLevel wanted)
    : previous_(levelInUse()), level_(std::min(wanted, bestVectorLevel())) {
    levelInUse() = level_;
}

ScopedVectorLevel::~ScopedVectorLevel() {
    levelInUse() = previous_;
}

}  // namespace pictures
