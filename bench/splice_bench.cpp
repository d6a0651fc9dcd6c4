// Saving an icon writes the whole geode anew beside the old one, flushes it to the disk and
// puts it in place with a backup. This compares one such save into a 10 MB geode with `cp`
// of the same file followed by `sync` of the copy, in one run; the goal is within 1.2 times
// the copy.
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

void BM_SaveIntoTenMegabytes(benchmark::State& state) {
    BigGeode& g = big();
    auto file = pxmoor::GeodeFile::open(g.path);
    testkit::Bytes data(60, 0x22);
    size_t n = 0;
    for (auto _ : state) {
        // Alternating sizes: the file grows by 16 and shrinks back, every save a full copy
        // put in place with its backup.
        size_t size = (n++ % 2) ? 40 : 56;
        pxmoor::Resource r(*file, g.iconResource);
        pxmoor::Chunk c(r, g.iconHandle);
        if (c.replace(data.data(), size) != 0 || file->commitChanges() != 0)
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.bytes));
}
BENCHMARK(BM_SaveIntoTenMegabytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_CpAndSyncTenMegabytes(benchmark::State& state) {
    BigGeode& g = big();
    const std::string copy = g.dir.file("COPY.GEO");
    const std::string cmd = "cp '" + g.path + "' '" + copy + "' && sync '" + copy + "'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp or sync failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.bytes));
}
BENCHMARK(BM_CpAndSyncTenMegabytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
