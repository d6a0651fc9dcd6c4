// Saving an icon rewrites the whole geode once. This compares one chunk replacement in a
// 10 MB geode with `cp` of the same file; the goal is within 1.5 times the copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "pxmoor/geode_file.h"
#include "testkit/geode_builder.h"
#include "testkit/temp_dir.h"

namespace {

// 160 resources of about 64 KB each, the icon in the middle one: about 10 MB.
struct BigGeode {
    testkit::TempDir dir;
    std::string path;
    uint16_t iconResource = 80;
    uint16_t iconHandle = 0;
    size_t bytes = 0;

    BigGeode() {
        testkit::GeodeSpec spec;
        spec.firstTableEntries = 4;
        spec.secondTableEntries = 4;
        for (int i = 0; i < 160; ++i) {
            testkit::GeodeResource r;
            r.chunks.push_back(testkit::GeodeChunk::of(testkit::Bytes(40, 0x11)));
            r.chunks.push_back(testkit::GeodeChunk::of(testkit::Bytes(65000, uint8_t(i))));
            spec.resources.push_back(r);
        }
        iconHandle = testkit::chunkHandle(spec.resources[iconResource], 0);
        testkit::BuiltGeode g = testkit::buildGeode(spec);
        bytes = g.bytes.size();
        dir.write("BIG.GEO", g.bytes);
        path = dir.file("BIG.GEO");
    }
};

BigGeode& big() {
    static BigGeode g;
    return g;
}

void BM_ReplaceChunk(benchmark::State& state) {
    BigGeode& g = big();
    auto file = pxmoor::GeodeFile::open(g.path);
    testkit::Bytes data(60, 0x22);
    size_t n = 0;
    for (auto _ : state) {
        // Alternating sizes: the file grows by 16 and shrinks back, every save a full copy.
        size_t size = (n++ % 2) ? 40 : 56;
        pxmoor::Resource r(*file, g.iconResource);
        pxmoor::Chunk c(r, g.iconHandle);
        if (c.replace(data.data(), size) != 0) state.SkipWithError("replace failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.bytes));
}
BENCHMARK(BM_ReplaceChunk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpSameFile(benchmark::State& state) {
    BigGeode& g = big();
    const std::string cmd = "cp '" + g.path + "' '" + g.dir.file("COPY.GEO") + "'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.bytes));
}
BENCHMARK(BM_CpSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
