#include "geosfmt/pack_bits.h"

namespace geosfmt {

bool PackBitsReader::readRow(std::span<uint8_t> row) {
    for (uint8_t& b : row) b = next();
    return !failed_;
}

bool PackBitsWriter::putRow(std::span<const uint8_t> row) {
    startRow();
    for (uint8_t b : row)
        if (!put(b)) return false;
    return !overflowed_;
}

}  // namespace geosfmt
