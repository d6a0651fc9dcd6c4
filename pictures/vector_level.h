// The processor instructions that the PCX plane and run loops may use. Every level gives
// the same bytes; the best one the processor runs is found once and used from then on,
// unless a test or benchmark lowers it for a while to check or time the others.
#pragma once

namespace pictures {

enum class VectorLevel {
    Portable,  // plain C++, the readable reference
    Sse2,      // 128-bit forms, present on every x86-64 processor
    Avx2,      // 256-bit forms
    Avx512,    // 512-bit byte permutes, compress and expand (VBMI, VBMI2), GFNI and BMI2
};

// The highest level this processor runs.
VectorLevel bestVectorLevel();
// The level the loops use now.
VectorLevel vectorLevel();
// A short name for messages and benchmark lines: "portable", "sse2", "avx2", "avx512".
const char* vectorLevelName(VectorLevel level);

// Sets the level in use to `wanted`, or to the best the processor has if that is less,
// while it lives; the level before comes back when it goes.
class ScopedVectorLevel {
  public:
    explicit ScopedVectorLevel(VectorLevel wanted);
    ~ScopedVectorLevel();
    ScopedVectorLevel(const ScopedVectorLevel&) = delete;
    ScopedVectorLevel& operator=(const ScopedVectorLevel&) = delete;

    // The level in use while the guard lives.
    VectorLevel level() const { return level_; }

  private:
    VectorLevel previous_;
    VectorLevel level_;
};

}  // namespace pictures
