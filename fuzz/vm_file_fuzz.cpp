// Opens arbitrary bytes as a VM data file, reads every block, and walks a background's
// map block and chain of bitmap blocks, decoding every row. The file is on a memory disk:
// nothing touches the host's.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/memory_disk.h"
#include "geosfmt/bitmap.h"
#include "geosfmt/pack_bits.h"
#include "geosfmt/vm_file.h"

using namespace geosfmt;

namespace {

// Aborts on a broken promise of the library, so the fuzzer reports it.
void check(bool ok) {
    if (!ok) std::abort();
}

void readEveryBlock(VmFile& vm) {
    std::vector<uint8_t> block;
    uint16_t n = vm.entryCount();
    for (uint32_t i = 0; i < n && i < 2048; ++i) {
        VmStatus status = vm.readBlock(vmHandleOf(uint16_t(i)), block);
        if (status == VmStatus::Ok)
            check(block.size() == vm.entries()[i].blockSize);
        else
            check(block.empty());
    }
    // Handles that name no entry.
    check(vm.readBlock(vmHandleOf(n), block) == VmStatus::NoSuchEntry || n > 5458);
}

void walkBackground(VmFile& vm) {
    std::vector<uint8_t> block;
    if (vm.readBlock(vm.mapHandle(), block) != VmStatus::Ok) return;
    std::optional<BackgroundMap> map = BackgroundMap::parse(block);
    if (!map) return;
    VmHandle handle = map->firstBlock;
    PackBitsReader reader;
    BitmapHeader bitmap;
    std::vector<uint8_t> row;
    // A chain longer than the table has entries must run in a circle.
    for (uint32_t step = 0; step <= vm.entryCount(); ++step) {
        bool first = step == 0;
        if (vm.readBlock(handle, block) != VmStatus::Ok) return;
        std::optional<BitmapBlock> located = parseBitmapBlock(block, first);
        if (!located) return;
        if (first) {
            bitmap = located->header.bitmap;
            reader.setCompacted(bitmap.compacted());
            row.resize(bitmap.rowBytes());
            if (bitmap.colour()) {
                auto palette = bitmapPalette(block, *located);
                if (palette) check(palette->size() == BitmapPaletteSize);
            }
        }
        reader.setSource(block, located->dataStart());
        for (uint32_t line = 0; line < located->header.numLines && !row.empty(); ++line)
            if (!reader.readRow(row)) return;
        // The reader never moves past the block, only the caller may start it beyond.
        check(reader.position() <= std::max(block.size(), located->dataStart()));
        if (located->last()) return;
        handle = located->next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static dos::MemoryDisk disk;
    disk.clear();
    disk.put("/IN.VM", {data, size});
    std::optional<VmFile> vm = VmFile::open("/IN.VM");
    if (vm) {
        check(vm->header().isVmData());
        readEveryBlock(*vm);
        walkBackground(*vm);
        check(vm->close());
    }
    return 0;
}
