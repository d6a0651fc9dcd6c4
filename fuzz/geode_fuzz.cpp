// Opens arbitrary bytes as a geode, walks every resource's handle table and chunk sizes,
// and replaces one chunk. A replacement that fails must leave the file as it was and make no
// backup; one that succeeds is committed, and the backup must hold the previous bytes. The
// files are on a memory disk: nothing touches the host's.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/memory_disk.h"
#include "pxmoor/geode_file.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "geode fuzz: %s\n", what);
        std::abort();
    }
}

std::optional<std::vector<uint8_t>> bytesOf(const dos::MemoryDisk& disk, const std::string& path) {
    return disk.get(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty disk for each input.
    static dos::MemoryDisk disk;
    disk.clear();
    const std::string file = "/APP.GEO";
    const std::string backup = "/APP.bak";
    const std::vector<uint8_t> input(data, data + size);
    disk.put(file, input);

    std::unique_ptr<pxmoor::GeodeFile> geode = pxmoor::GeodeFile::open(file);
    check(geode != nullptr, "open returned null");
    (void)geode->isGeos();

    // The walk: every resource (numbers are 8 bits wide), a bounded part of each handle
    // table, each chunk's size and data.
    uint16_t pickResource = 0, pickHandle = 0;
    bool picked = false;
    const uint16_t resources = geode->resourceCount() < 64 ? geode->resourceCount() : 64;
    std::vector<uint8_t> buf(4096);
    for (uint16_t i = 0; i < resources; ++i) {
        (void)geode->resourceSize(i);
        pxmoor::Resource res(*geode, i);
        const uint32_t entries = res.entryCount() < 64 ? res.entryCount() : 64;
        for (uint32_t k = 0; k < entries; ++k) {
            uint16_t h = uint16_t(res.handleTable() + 2 * k);
            uint16_t chunkSize = res.chunkSize(h);
            pxmoor::Chunk chunk(res, h);
            check(chunk.size() == chunkSize, "chunk size differs from the resource's");
            size_t n = chunkSize < buf.size() ? chunkSize : buf.size();
            (void)chunk.readAt(buf.data(), 0, n);
            (void)chunk.readWord(0);
            if (!picked && chunkSize > 0) {
                picked = true;
                pickResource = i;
                pickHandle = h;
            }
        }
    }
    (void)geode->resourcePosition(geode->resourceCount());

    // One replacement: a chunk found by the walk, or one named by the input's first bytes.
    if (!picked && size >= 4) {
        pickResource = uint16_t(data[0] | (data[1] << 8));
        pickHandle = uint16_t(data[2] | (data[3] << 8));
    }
    const uint16_t newSize = size > 0 ? uint16_t(data[size - 1] * 3) : 5;
    std::vector<uint8_t> replacement(newSize, 0x5A);
    int result;
    {
        pxmoor::Resource res(*geode, pickResource);
        pxmoor::Chunk chunk(res, pickHandle);
        result = chunk.replace(replacement.data(), replacement.size());
    }
    if (result != 0) {
        check(!geode->changePending(), "a failed replacement left a change pending");
        check(bytesOf(disk, file) == input, "a failed replacement changed the file");
        check(!disk.get(backup), "a failed replacement made a backup");
    } else {
        check(bytesOf(disk, file) == input, "the file changed before the commit");
        check(geode->commitChanges() == 0, "the commit failed");
        check(bytesOf(disk, backup) == input, "the backup does not hold the previous bytes");
    }
    geode.reset();
    return 0;
}
