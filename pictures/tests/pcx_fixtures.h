// What the PCX tests share: the vector levels to run each kernel under, and a PCX header
// built from the published field layout (independent of the code under test).
#pragma once

#include <cstdint>
#include <vector>

#include "pictures/vector_level.h"
#include "testkit/bytes.h"

namespace pcx_fixtures {

// Every level of the plane and run loops this processor can run.
inline std::vector<pictures::VectorLevel> vectorLevels() {
    using pictures::VectorLevel;
    std::vector<VectorLevel> levels;
    for (VectorLevel l :
         {VectorLevel::Portable, VectorLevel::Sse2, VectorLevel::Avx2, VectorLevel::Avx512})
        if (l <= pictures::bestVectorLevel()) levels.push_back(l);
    return levels;
}

// A 128-byte PCX header.
inline testkit::ByteBuilder pcxHeader(uint16_t xMax, uint16_t yMax, uint8_t bits, uint8_t planes,
                                      uint16_t bytesPerLine) {
    testkit::ByteBuilder h(128);
    h.putU8(0, 0x0A).putU8(1, 5).putU8(2, 1).putU8(3, bits);
    h.putU16(8, xMax).putU16(10, yMax).putU8(65, planes).putU16(66, bytesPerLine);
    return h;
}

}  // namespace pcx_fixtures
