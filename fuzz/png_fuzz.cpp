// Arbitrary bytes as a PNG file. Read ahead on other threads it must give the same rows and
// the same error as read on this one. A picture that reads to its last row must come through
// the colour reduction, and one of at most 16 colours must survive a 4-bit PNG written and read
// again pixel for pixel (laid over black).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "pictures/colour_reduction.h"
#include "pictures/png_reader.h"
#include "pictures/png_writer.h"

namespace {

// Small enough that every input is fast, large enough for every kind of picture.
pictures::PngLimits fuzzLimits() {
    pictures::PngLimits l;
    l.maxWidth = 2048;
    l.maxHeight = 2048;
    l.maxHeldBytes = size_t(16) << 20;
    l.maxChunkBytes = size_t(1) << 20;
    return l;
}

// Reads every row; empty when any read fails, with the error in `error`.
std::vector<std::vector<uint8_t>> readRows(
    std::span<const uint8_t> file, uint32_t* width,
    pictures::PngThreads threads = pictures::PngThreads::None,
    pictures::PngError* error = nullptr) {
    pictures::PngReader r =
        pictures::PngReader::open(pictures::memorySource(file), fuzzLimits(), threads);
    std::vector<std::vector<uint8_t>> rows;
    if (error) *error = r.error();
    if (!r.ok()) return rows;
    *width = r.info().width;
    std::vector<uint8_t> row(r.rowBytes());
    while (r.nextRow() < r.info().height) {
        if (!r.readRow(row)) {
            if (error) *error = r.error();
            return {};
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t width = 0, aheadWidth = 0;
    pictures::PngError error, aheadError;
    std::vector<std::vector<uint8_t>> rows =
        readRows({data, size}, &width, pictures::PngThreads::None, &error);
    if (error != pictures::PngError::NotPng) {
        std::vector<std::vector<uint8_t>> ahead =
            readRows({data, size}, &aheadWidth, pictures::PngThreads::ReadAhead, &aheadError);
        if (aheadError != error || ahead != rows) std::abort();
    }
    if (rows.empty()) return 0;

    pictures::ColourCensus census;
    for (const auto& row : rows) census.addRow(row);
    std::vector<uint8_t> indices(width), bits((size_t(width) + 7) / 8);
    auto diffused =
        pictures::ColourReducer::make(width, census.palette(), 16, pictures::Reduction::Diffuse);
    auto mono = pictures::MonoReducer::make(width, pictures::Reduction::Diffuse);
    if (!diffused || !mono) std::abort();
    for (const auto& row : rows) {
        diffused->reduceRow(row, indices);
        for (uint8_t i : indices)
            if (i > 15) std::abort();
        mono->reduceRow(row, bits);
    }
    if (!census.fits()) return 0;

    // The picture's own colours: written as 4-bit indexed and read back unchanged.
    auto exact = pictures::ColourReducer::make(width, census.palette(), census.count(),
                                               pictures::Reduction::Nearest);
    if (!exact) std::abort();
    std::vector<uint8_t> png;
    pictures::PngWriter w = pictures::PngWriter::start(
        [&png](std::span<const uint8_t> b) {
            png.insert(png.end(), b.begin(), b.end());
            return true;
        },
        pictures::PngKind::Indexed4, width, uint32_t(rows.size()), census.palette());
    std::vector<uint8_t> packed(pictures::pngRowBytes(pictures::PngKind::Indexed4, width));
    for (const auto& row : rows) {
        exact->reduceRow(row, indices);
        std::fill(packed.begin(), packed.end(), uint8_t(0));
        for (uint32_t x = 0; x < width; ++x)
            packed[x / 2] |= uint8_t(x % 2 == 0 ? indices[x] << 4 : indices[x]);
        if (!w.writeRow(packed)) std::abort();
    }
    uint32_t againWidth = 0;
    std::vector<std::vector<uint8_t>> again = readRows(png, &againWidth);
    if (again.size() != rows.size() || againWidth != width) std::abort();
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = &rows[y][4 * x];
            const uint8_t* q = &again[y][4 * x];
            for (int c = 0; c < 3; ++c)
                if (pictures::overBlack(p[c], p[3]) != q[c]) std::abort();
            if (q[3] != 255) std::abort();
        }
    return 0;
}
