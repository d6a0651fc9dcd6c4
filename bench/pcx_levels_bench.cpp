// dorvane's PCX row loops at every vector level this processor runs, one line per level:
// whole rows through the run coders in both directions (what a conversion spends per row)
// and the plane kernels alone. Rows are 4000 pixels wide, runs of random length between
// stretches of noise, as in a scanned picture; the grain rows are noise with a few pairs, as
// in a photo (PCX runs of about 1.2 bytes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dorvane/pcx.h"
#include "dorvane/pcx_kernels.h"
#include "dorvane/vector_level.h"

using dorvane::VectorLevel;

namespace {

// 4000 pixels give 500 bytes for a plane line and, at two pixels a byte, 2000 bytes for a colour
// row.
constexpr uint16_t Width = 4000;
constexpr size_t Rows = 64;
constexpr uint16_t PlaneBytes = (Width + 7) / 8;
constexpr size_t ColourRowBytes = (Width + 1) / 2;

// Rows of `rowBytes` bytes: runs of 1 to 40 equal bytes, every fourth run random bytes.
std::vector<uint8_t> pictureRows(size_t rowBytes, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(rowBytes * Rows);
    while (out.size() < rowBytes * Rows) {
        const size_t length = 1 + rng() % 40;
        const bool noise = rng() % 4 == 0;
        const uint8_t v = uint8_t(rng());
        // The second condition cuts the last run short, so the result is exactly rowBytes * Rows
        // long. Runs take no notice of row ends and may go on into the next row.
        for (size_t i = 0; i < length && out.size() < rowBytes * Rows; ++i)
            out.push_back(noise ? uint8_t(rng()) : v);
    }
    return out;
}

// Rows of `rowBytes` random bytes, one in eight a copy of the byte before.
std::vector<uint8_t> grainRows(size_t rowBytes, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(rowBytes * Rows);
    // i > 0 is tested first, so no byte before the buffer is read.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = i > 0 && rng() % 8 == 0 ? out[i - 1] : uint8_t(rng());
    return out;
}

// Makes the input of rowsFromPcx through the same calls that rowsToPcx times. One writer serves
// all the rows and Flush is put once, after the last.
std::vector<uint8_t> toPcx(const std::vector<uint8_t>& rows, size_t rowBytes, bool colour) {
    std::vector<uint8_t> pcx, planes;
    dorvane::PcxRunWriter w(pcx, PlaneBytes);
    for (size_t y = 0; y < Rows; ++y)
        dorvane::bitmapRowToPcx(std::span(rows).subspan(y * rowBytes, rowBytes), colour, PlaneBytes,
                                dorvane::MonoXorKeep, planes, w);
    w.put(dorvane::PcxRunWriter::Flush);
    return pcx;
}

void rowsToPcx(benchmark::State& state, VectorLevel level, bool colour) {
    // The object needs a name: a temporary would be destroyed at the end of this statement, before
    // the loop it is meant to cover.
    const dorvane::ScopedVectorLevel use(level);
    const size_t rowBytes = colour ? ColourRowBytes : PlaneBytes;
    const std::vector<uint8_t> rows = pictureRows(rowBytes, 5);
    std::vector<uint8_t> pcx, planes;
    // A colour row of 2000 bytes becomes four lines of 500, and a PCX byte takes at most two when
    // coded, so four times the input leaves ample room. As clear() keeps the capacity, the timed
    // loop does not pay for growing the vector.
    pcx.reserve(4 * rows.size());
    for (auto _ : state) {
        pcx.clear();
        dorvane::PcxRunWriter w(pcx, PlaneBytes);
        for (size_t y = 0; y < Rows; ++y)
            dorvane::bitmapRowToPcx(std::span(rows).subspan(y * rowBytes, rowBytes), colour,
                                    PlaneBytes, dorvane::MonoXorKeep, planes, w);
        w.put(dorvane::PcxRunWriter::Flush);
        benchmark::DoNotOptimize(pcx.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rows.size()));
}

void rowsFromPcx(benchmark::State& state, VectorLevel level, bool colour, bool grain) {
    // Declared before the input is made, so it is in force for toPcx as well as for the timed
    // loop.
    const dorvane::ScopedVectorLevel use(level);
    const size_t rowBytes = colour ? ColourRowBytes : PlaneBytes;
    // Seed 5 is also the one in rowsToPcx, so without grain this decodes the very rows that
    // benchmark codes.
    const std::vector<uint8_t> pcx =
        toPcx(grain ? grainRows(rowBytes, 5) : pictureRows(rowBytes, 5), rowBytes, colour);
    // Filled in by hand because toPcx produces only the coded rows, with no header to read a
    // layout from.
    dorvane::PcxLayout layout;
    layout.kind = colour ? dorvane::PcxKind::BitPlanes : dorvane::PcxKind::Mono;
    layout.width = Width;
    layout.height = Rows;
    layout.planes = colour ? 4 : 1;
    layout.bytesPerLine = PlaneBytes;
    std::vector<uint8_t> scan, row(rowBytes);
    for (auto _ : state) {
        // Source and reader are made anew for each iteration to start at the first coded byte, but
        // outside the row loop, since every row continues where the last one stopped.
        dos::BufferedReader source(pcx);
        dorvane::PcxRunReader reader(source);
        for (size_t y = 0; y < Rows; ++y) {
            const bool ok =
                dorvane::pcxRowToBitmap(reader, layout, dorvane::MonoXorKeep, nullptr, scan, row);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(row.data());
        }
    }
    // Counts the bitmap bytes produced, not the PCX bytes read, as rowsToPcx counts its bitmap
    // input: 128000 an iteration in colour, 32000 in monochrome.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rowBytes * Rows));
}

// Plane lines of grain, as a photo's are: runs of one or two bytes, now and then three,
// over every value. Only the line writer, which codes them.
void grainLinesToPcx(benchmark::State& state, VectorLevel level) {
    const dorvane::ScopedVectorLevel use(level);
    std::mt19937 rng(3);
    std::vector<uint8_t> lines;
    // The last run may pass the end by a byte or two; the resize below trims the lines to exactly
    // 32000 bytes.
    while (lines.size() < size_t(PlaneBytes) * Rows) {
        const unsigned pick = rng() % 8;
        // Of the eight equally likely picks, 0 to 4 give one byte, 5 and 6 two, and 7 three: 12
        // bytes in 8 runs, or 1.5 a run.
        const size_t length = pick < 5 ? 1 : pick < 7 ? 2 : 3;
        const uint8_t v = uint8_t(rng());
        for (size_t i = 0; i < length; ++i) lines.push_back(v);
    }
    lines.resize(size_t(PlaneBytes) * Rows);
    std::vector<uint8_t> pcx;
    // Twice the input covers the worst case, a count byte before every value.
    pcx.reserve(2 * lines.size());
    for (auto _ : state) {
        pcx.clear();
        dorvane::PcxRunWriter w(pcx, PlaneBytes);
        for (size_t y = 0; y < Rows; ++y) w.putLine(lines.data() + y * PlaneBytes, PlaneBytes);
        benchmark::DoNotOptimize(pcx.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}

#if DORVANE_X86_KERNELS
// The plane kernels alone on whole rows; the portable loop has no separate entry point.
void spreadKernel(benchmark::State& state, VectorLevel level) {
    // No ScopedVectorLevel is needed here: the kernels are called by name, and level only chooses
    // among them.
    const std::vector<uint8_t> rows = pictureRows(ColourRowBytes, 7);
    std::vector<uint8_t> planes(4 * PlaneBytes);
    // Four row bytes hold eight pixels, which fill one byte in each of the four planes, so 2000
    // row bytes make 500 steps.
    const size_t full = ColourRowBytes / 4;
    for (auto _ : state) {
        for (size_t y = 0; y < Rows; ++y) {
            const uint8_t* r = rows.data() + y * ColourRowBytes;
            size_t j = 0;
            // The kernels run from the widest to the narrowest, and j carries the position reached
            // from one to the next. At Avx512 all three are called, each taking up what the wider
            // one left before full.
            if (level >= VectorLevel::Avx512)
                j = dorvane::kernels::spreadAvx512(r, planes.data(), PlaneBytes, j, full);
            if (level >= VectorLevel::Avx2)
                j = dorvane::kernels::spreadAvx2(r, planes.data(), PlaneBytes, j, full);
            j = dorvane::kernels::spreadSse2(r, planes.data(), PlaneBytes, j, full);
            benchmark::DoNotOptimize(j);
            benchmark::DoNotOptimize(planes.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rows.size()));
}

void gatherKernel(benchmark::State& state, VectorLevel level) {
    // Here one row of the helper stands for four plane lines of 500 bytes laid end to end, which
    // s0 to s3 point to below.
    const std::vector<uint8_t> planes = pictureRows(4 * PlaneBytes, 9);
    std::vector<uint8_t> row(ColourRowBytes);
    const size_t full = ColourRowBytes / 4;
    for (auto _ : state) {
        for (size_t y = 0; y < Rows; ++y) {
            const uint8_t* s0 = planes.data() + y * 4 * PlaneBytes;
            const uint8_t *s1 = s0 + PlaneBytes, *s2 = s1 + PlaneBytes, *s3 = s2 + PlaneBytes;
            size_t j = 0;
            // Unlike in spreadKernel, only one wide kernel runs before the Sse2 one: at Avx512 the
            // Avx2 kernel is passed over.
            if (level >= VectorLevel::Avx512)
                j = dorvane::kernels::gatherAvx512(s0, s1, s2, s3, row.data(), j, full);
            else if (level >= VectorLevel::Avx2)
                j = dorvane::kernels::gatherAvx2(s0, s1, s2, s3, row.data(), j, full);
            j = dorvane::kernels::gatherSse2(s0, s1, s2, s3, row.data(), j, full);
            benchmark::DoNotOptimize(j);
            benchmark::DoNotOptimize(row.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ColourRowBytes * Rows));
}
#endif

}  // namespace

// Benchmarks are registered at run time, not with the BENCHMARK macro, because the set depends on
// the processor.
int main(int argc, char** argv) {
    const VectorLevel levels[] = {VectorLevel::Portable, VectorLevel::Sse2, VectorLevel::Avx2,
                                  VectorLevel::Avx512};
    for (VectorLevel level : levels) {
        // Running a level above the best one could stop the program with an illegal instruction.
        // The test relies on the levels comparing in rising order.
        if (level > dorvane::bestVectorLevel()) continue;
        const std::string name = dorvane::vectorLevelName(level);
        // The values after the function are passed to it behind state, in order: level, then
        // colour.
        benchmark::RegisterBenchmark(("PcxColourRowsToPcx/" + name).c_str(), rowsToPcx, level,
                                     true);
        // The two flags are colour and then grain; swapping them would still compile but measure
        // something else under this name.
        benchmark::RegisterBenchmark(("PcxColourRowsFromPcx/" + name).c_str(), rowsFromPcx, level,
                                     true, false);
        benchmark::RegisterBenchmark(("PcxMonoRowsToPcx/" + name).c_str(), rowsToPcx, level, false);
        benchmark::RegisterBenchmark(("PcxMonoRowsFromPcx/" + name).c_str(), rowsFromPcx, level,
                                     false, false);
        benchmark::RegisterBenchmark(("PcxColourGrainFromPcx/" + name).c_str(), rowsFromPcx, level,
                                     true, true);
        benchmark::RegisterBenchmark(("PcxMonoGrainFromPcx/" + name).c_str(), rowsFromPcx, level,
                                     false, true);
        benchmark::RegisterBenchmark(("PcxGrainLinesToPcx/" + name).c_str(), grainLinesToPcx,
                                     level);
#if DORVANE_X86_KERNELS
        // Portable is left out because both kernel benchmarks call the Sse2 kernel whatever the
        // level.
        if (level >= VectorLevel::Sse2) {
            benchmark::RegisterBenchmark(("PcxSpreadKernel/" + name).c_str(), spreadKernel, level);
            benchmark::RegisterBenchmark(("PcxGatherKernel/" + name).c_str(), gatherKernel, level);
        }
#endif
    }
    // Takes the library's own options out of argv, so whatever remains is unknown and ends the
    // program before anything is timed. Registration has to be complete before the run below.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
