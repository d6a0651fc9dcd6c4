// PackBits decoding and encoding speed on a typical background: 640 x 350 monochrome
// rows, a mix of plain areas, dither patterns and busy picture rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "geosfmt/pack_bits.h"

using geosfmt::PackBitsReader;
using geosfmt::PackBitsWriter;

namespace {

// 80 bytes by 350 rows make 28000 unpacked bytes, the amount one iteration is credited with in
// both benchmarks.
constexpr size_t RowBytes = 80;  // 640 pixels
constexpr size_t Rows = 350;

// The picture's rows one after the other, before compaction.
std::vector<uint8_t> backgroundRows() {
    // The fixed seed gives the same rows on every run, so timings of different builds can be
    // compared.
    std::mt19937 rng(2024);
    std::vector<uint8_t> rows;
    rows.reserve(RowBytes * Rows);
    for (size_t y = 0; y < Rows; ++y) {
        for (size_t x = 0; x < RowBytes; ++x) {
            uint8_t v;
            // Bands of 25 rows take the four kinds in turn: rows 0 to 24 are case 0, rows 25 to 49
            // case 1, and row 100 starts again at case 0.
            switch ((y / 25) % 4) {
                case 0:
                    v = 0x00;
                    break;  // sky
                case 1:
                    v = (y & 1) ? 0xAA : 0x55;
                    break;  // dither
                case 2:
                    // Stretches of 10 bytes alternate: bytes 0 to 9 are random, 10 to 19 are 0xFF,
                    // so literals and repeats change places within a row.
                    v = (x / 10 % 2) ? 0xFF : uint8_t(rng());
                    break;  // half busy
                default:
                    v = uint8_t(rng() % 4 == 0 ? rng() : 0xFF);  // mostly plain
            }
            rows.push_back(v);
        }
    }
    return rows;
}

std::vector<uint8_t> packAll(const std::vector<uint8_t>& rows) {
    // Room for the bound of each row is taken first and cut to position() below, so that
    // packed.size() is what the rows really took.
    std::vector<uint8_t> out(geosfmt::packBitsBound(RowBytes) * Rows);
    PackBitsWriter w;
    w.setOutput(out, 0);
    for (size_t y = 0; y < Rows; ++y)
        if (!w.putRow(std::span<const uint8_t>(rows).subspan(y * RowBytes, RowBytes))) break;
    out.resize(w.position());
    return out;
}

void BM_PackBitsDecode(benchmark::State& state) {
    const std::vector<uint8_t> packed = packAll(backgroundRows());
    std::vector<uint8_t> row(RowBytes);
    for (auto _ : state) {
        // A new reader starts each iteration at offset 0; the rows are then read in order, each
        // from where the one before ended.
        PackBitsReader r;
        r.setSource(packed, 0);
        for (size_t y = 0; y < Rows; ++y) {
            bool ok = r.readRow(row);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(row.data());
        }
    }
    // Unpacked bytes are counted, not packed ones, which keeps this rate comparable with the
    // encoder's.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(RowBytes * Rows));
    state.counters["packed_bytes"] = double(packed.size());
}

void BM_PackBitsEncode(benchmark::State& state) {
    const std::vector<uint8_t> rows = backgroundRows();
    std::vector<uint8_t> out(geosfmt::packBitsBound(RowBytes) * Rows);
    for (auto _ : state) {
        PackBitsWriter w;
        w.setOutput(out, 0);
        for (size_t y = 0; y < Rows; ++y) {
            bool ok = w.putRow(std::span<const uint8_t>(rows).subspan(y * RowBytes, RowBytes));
            benchmark::DoNotOptimize(ok);
        }
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the bytes in out as read, so the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(RowBytes * Rows));
}

BENCHMARK(BM_PackBitsDecode);
BENCHMARK(BM_PackBitsEncode);

}  // namespace

BENCHMARK_MAIN();
