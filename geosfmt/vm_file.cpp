#include "geosfmt/vm_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dos/bytes.h"
#include "dos/memory.h"

namespace geosfmt {

namespace {

// Offsets inside the VM header.
constexpr size_t VmHeaderMagic = 8;
constexpr size_t VmHeaderTableSize = 10;
constexpr size_t VmHeaderTablePosition = 12;

// Offsets inside the block table header.
constexpr size_t TableMark = 0;
constexpr size_t TableSize = 8;
constexpr size_t TableReservedCount = 10;
constexpr size_t TableFreeCount = 12;
constexpr size_t TableUsedCount = 14;
constexpr size_t TableUsedCopy = 16;
constexpr size_t TableMapHandle = 20;
constexpr size_t TableFlag = 22;
constexpr size_t TableDataSize = 24;

// Offsets inside a block entry.
constexpr size_t EntryNumber = 0;
constexpr size_t EntryMark = 2;
constexpr size_t EntryUnused = 4;
constexpr size_t EntryBlockSize = 6;
constexpr size_t EntryBlockPosition = 8;

// Reads exactly n bytes at the current position; false on an error or a short read.
bool readExact(dos::File& file, void* buf, size_t n) {
    long long got = file.read(buf, n);
    return got >= 0 && static_cast<unsigned long long>(got) == n;
}

uint32_t tableSizeFor(uint16_t entries) {
    return uint32_t(VmTableHeaderSize + VmBlockEntrySize * size_t(entries));
}

}  // namespace

VmBlockEntry VmBlockEntry::parse(std::span<const uint8_t, VmBlockEntrySize> bytes) {
    dos::ByteReader r(bytes);
    VmBlockEntry e;
    e.number = *r.u16le(EntryNumber);
    e.mark = *r.u16le(EntryMark);
    e.blockSize = *r.u16le(EntryBlockSize);
    e.blockPosition = *r.u32le(EntryBlockPosition);
    return e;
}

void VmBlockEntry::write(std::span<uint8_t, VmBlockEntrySize> bytes) const {
    dos::ByteWriter w(bytes);
    // Every field lies inside the fixed-size entry.
    w.putU16le(EntryNumber, number);
    w.putU16le(EntryMark, mark);
    w.putU16le(EntryUnused, 0);
    w.putU16le(EntryBlockSize, blockSize);
    w.putU32le(EntryBlockPosition, blockPosition);
}

std::optional<VmFile> VmFile::open(const std::string& name) {
    VmFile vm;
    // Only read from: a background that may not be written converts all the same.
    vm.file_ = dos::File::open(name, dos::AccessRead, dos::Create::No);
    if (!vm.file_.isOpen()) return std::nullopt;

    std::array<uint8_t, GeosHeaderSize + VmHeaderSize> head;
    if (!readExact(vm.file_, head.data(), head.size())) return std::nullopt;
    vm.header_ = *GeosHeader::fromBytes(head);
    if (!vm.header_.isVmData()) return std::nullopt;
    dos::ByteReader vmHeader(std::span<const uint8_t>(head).subspan(VmHeaderOffset));
    if (*vmHeader.u16le(VmHeaderMagic) != VmMagic) return std::nullopt;
    uint32_t tablePosition = *vmHeader.u32le(VmHeaderTablePosition);

    std::array<uint8_t, VmTableHeaderSize> table;
    if (vm.file_.seek(tablePosition, dos::Whence::Start) < 0) return std::nullopt;
    if (!readExact(vm.file_, table.data(), table.size())) return std::nullopt;
    dos::ByteReader t(table);
    uint16_t count = uint16_t(*t.u16le(TableReservedCount) + *t.u16le(TableFreeCount) +
                              *t.u16le(TableUsedCount));
    vm.mapHandle_ = *t.u16le(TableMapHandle);

    std::vector<uint8_t> raw;
    if (!dos::tryResize(raw, size_t(count) * VmBlockEntrySize) ||
        !dos::tryResize(vm.entries_, count))
        return std::nullopt;
    if (!readExact(vm.file_, raw.data(), raw.size())) return std::nullopt;
    for (size_t i = 0; i < count; ++i)
        vm.entries_[i] = VmBlockEntry::parse(std::span<const uint8_t, VmBlockEntrySize>(
            raw.data() + i * VmBlockEntrySize, VmBlockEntrySize));

    long long size = vm.file_.size();
    if (size < 0) return std::nullopt;
    vm.fileSize_ = uint64_t(size);
    vm.ahead_ = dos::BufferedReader(vm.fileSize_);
    return vm;
}

VmStatus VmFile::locateBlock(VmHandle handle, uint64_t& position, size_t& size) const {
    position = 0;
    size = 0;
    if (!io().isOpen()) return VmStatus::IoError;
    uint16_t index = vmEntryIndex(handle);
    if (index >= entries_.size()) return VmStatus::NoSuchEntry;
    const VmBlockEntry& e = entries_[index];
    if (e.blockSize == 0) return VmStatus::Ok;
    uint64_t length = writing_ ? uint64_t(nextWrite_) : fileSize_;
    if (!dos::fits(length, e.blockPosition, e.blockSize)) return VmStatus::BeyondEnd;
    position = e.blockPosition;
    size = e.blockSize;
    return VmStatus::Ok;
}

long long VmFile::readBytes(uint64_t position, std::span<uint8_t> out) {
    ahead_.forget();  // the file no longer stands where the read-ahead left it
    if (!io().isOpen() || io().seek((long long)position, dos::Whence::Start) < 0) return -1;
    return io().read(out.data(), out.size());  // which reads on until the end of the file
}

VmStatus VmFile::readBlock(VmHandle handle, std::vector<uint8_t>& out) {
    // `out` keeps its bytes until it is resized for the block: growing it from empty would
    // zero every byte that the read then overwrites.
    auto empty = [&out](VmStatus status) {
        out.clear();
        return status;
    };
    uint64_t position = 0;
    size_t blockSize = 0;
    const VmStatus located = locateBlock(handle, position, blockSize);
    if (located != VmStatus::Ok || blockSize == 0) return empty(located);
    if (!dos::tryResize(out, blockSize)) return empty(VmStatus::NoMemory);
    if (!writing_) {
        switch (ahead_.readAt(io(), position, out)) {
            case dos::BufferedRead::Ok:
                return VmStatus::Ok;
            case dos::BufferedRead::Short:
                out.clear();  // the file has shrunk since it was opened
                return VmStatus::BeyondEnd;
            case dos::BufferedRead::NoMemory:
                out.clear();
                return VmStatus::NoMemory;
            case dos::BufferedRead::IoError:
                break;
        }
        out.clear();
        return VmStatus::IoError;
    }
    if (io().seek((long long)position, dos::Whence::Start) < 0) {
        out.clear();
        return VmStatus::IoError;
    }
    long long got = io().read(out.data(), out.size());
    if (got < 0 || static_cast<unsigned long long>(got) != out.size()) {
        out.clear();
        // The file has shrunk since it was opened, or the read failed.
        return got < 0 ? VmStatus::IoError : VmStatus::BeyondEnd;
    }
    return VmStatus::Ok;
}

std::optional<VmFile> VmFile::create(const std::string& name) {
    VmFile vm;
    vm.file_ = dos::File::open(name, dos::AccessReadWrite, dos::Create::Truncate);
    if (!vm.file_.isOpen() || !vm.startWriting()) return std::nullopt;
    return vm;
}

std::optional<VmFile> VmFile::create(dos::File& file) {
    if (!file.isOpen()) return std::nullopt;
    VmFile vm;
    vm.borrowed_ = &file;
    if (!vm.startWriting()) return std::nullopt;
    return vm;
}

bool VmFile::startWriting() {
    if (!dos::tryResize(entries_, VmTableGrowth)) return false;
    header_ = GeosHeader::newVmData();
    nextWrite_ = VmDataStart;
    writing_ = true;
    mapHandle_ = vmHandleOf(1);
    return true;
}

bool VmFile::fail(dos::DosError error) {
    failed_ = true;
    if (error != dos::DosError::None) error_ = error;
    return false;
}

std::optional<VmHandle> VmFile::allocHandle() {
    if (!writing_ || !io().isOpen()) {
        fail(dos::DosError::None);
        return std::nullopt;
    }
    // No entry is ever freed again, so every entry below the cursor is taken: the search
    // goes on from where the last one stopped, and each entry is looked at once.
    size_t i = firstFree_;
    while (i < entries_.size() && entries_[i].blockPosition != VmPositionFree) ++i;
    firstFree_ = i;
    if (i >= VmMaxEntries) {
        // Its handle, or the table size, would no longer fit in 16 bits.
        fail(dos::DosError::None);
        return std::nullopt;
    }
    if (i == entries_.size()) {
        if (!dos::tryResize(entries_, entries_.size() + VmTableGrowth)) {
            fail(dos::DosError::NoMemory);
            return std::nullopt;
        }
    }
    entries_[i].blockPosition = VmPositionReserved;
    return vmHandleOf(uint16_t(i));
}

bool VmFile::writeAt(uint32_t position, std::span<const uint8_t> bytes) {
    if (io().seek(position, dos::Whence::Start) < 0) return fail(io().lastError());
    if (bytes.empty()) return true;
    if (io().write(bytes.data(), bytes.size()) < 0) return fail(io().lastError());
    return true;
}

bool VmFile::writeBlock(std::span<const uint8_t> bytes, VmHandle handle) {
    // After a failure the file is past saving: nothing more is stored.
    if (!writing_ || !io().isOpen() || failed_) return fail(dos::DosError::None);
    uint16_t index = vmEntryIndex(handle);
    if (index == 0 || index >= entries_.size() ||
        entries_[index].blockPosition != VmPositionReserved || entries_[index].blockSize != 0)
        return fail(dos::DosError::None);
    if (bytes.size() > 0xFFFF) return fail(dos::DosError::None);
    // The table follows the blocks and its position is a 32-bit offset.
    if (!dos::fits(0xFFFFFFFFu, nextWrite_, bytes.size())) return fail(dos::DosError::DiskFull);
    if (sink_) {
        if (!sinkBytes(bytes)) return false;
    } else if (!pending_.append(io(), bytes)) {
        return fail(pending_.error());
    }
    VmBlockEntry& e = entries_[index];
    e.blockPosition = nextWrite_;
    e.blockSize = uint16_t(bytes.size());
    e.number = uint16_t(index + 1);
    e.mark = VmEntryMark;
    nextWrite_ += uint32_t(bytes.size());
    return true;
}

bool VmFile::sinkBytes(std::span<const uint8_t> bytes) {
    // Pieces this large keep the hand-overs to a writing thread few.
    constexpr size_t SinkPiece = size_t(128) << 10;
    if (!sinkStarted_) {
        if (io().seek(VmDataStart, dos::Whence::Start) != (long long)VmDataStart)
            return fail(io().lastError());
        sinkStarted_ = true;
    }
    // A piece has room for one block more than it takes before it is handed over.
    if (sinkPiece_.capacity() < SinkPiece + 0x10000) {
        try {
            sinkPiece_.reserve(SinkPiece + 0x10000);
        } catch (const std::bad_alloc&) {
            return fail(dos::DosError::NoMemory);
        }
    }
    sinkPiece_.insert(sinkPiece_.end(), bytes.begin(), bytes.end());
    if (sinkPiece_.size() >= SinkPiece && !sink_->put(sinkPiece_)) return fail(io().lastError());
    return true;
}

bool VmFile::writeTable() {
    if (sink_) {
        BlockSink* sink = sink_;
        sink_ = nullptr;
        const bool put = sink->put(sinkPiece_);
        if (!sink->finish() || !put) return fail(io().lastError());
    } else if (!pending_.flush(io())) {
        return fail(pending_.error());
    }
    // Trailing free entries are left out; reserved ones count as present.
    uint16_t n = entryCount();
    while (n > 1 && entries_[n - 1].blockPosition == VmPositionFree) --n;
    uint32_t tableSize = tableSizeFor(n);
    if (!dos::fits(0xFFFFFFFFu, nextWrite_, tableSize)) return fail(dos::DosError::DiskFull);

    std::array<uint8_t, GeosHeaderSize + VmHeaderSize> head{};
    dos::ByteWriter h(head);
    h.putBytes(0, header_.bytes());
    h.putU16le(VmHeaderOffset + VmHeaderMagic, VmMagic);
    h.putU16le(VmHeaderOffset + VmHeaderTableSize, uint16_t(tableSize));
    h.putU32le(VmHeaderOffset + VmHeaderTablePosition, nextWrite_);
    if (!writeAt(0, head)) return false;

    uint16_t used = 1, reserved = 0, freeCount = 0;  // entry 0 is the table itself
    for (uint16_t i = 1; i < n; ++i) {
        const VmBlockEntry& e = entries_[i];
        if (e.blockSize != 0)
            ++used;
        else if (e.blockPosition != VmPositionFree)
            ++reserved;
        else
            ++freeCount;
    }
    entries_[0] = VmBlockEntry{1, VmEntryMark, uint16_t(tableSize), nextWrite_};

    std::vector<uint8_t> table;
    if (!dos::tryAssign(table, tableSize, uint8_t(0))) return fail(dos::DosError::NoMemory);
    dos::ByteWriter t(table);
    t.putU16le(TableMark, VmTableMark);
    t.putU16le(TableSize, uint16_t(tableSize));
    t.putU16le(TableReservedCount, reserved);
    t.putU16le(TableFreeCount, freeCount);
    t.putU16le(TableUsedCount, used);
    t.putU16le(TableUsedCopy, used);
    t.putU16le(TableMapHandle, mapHandle_);
    t.putU8(TableFlag, VmTableFlag);
    t.putU32le(TableDataSize, nextWrite_ + tableSize - uint32_t(VmDataStart));
    for (uint16_t i = 0; i < n; ++i)
        entries_[i].write(std::span<uint8_t, VmBlockEntrySize>(
            table.data() + VmTableHeaderSize + size_t(i) * VmBlockEntrySize, VmBlockEntrySize));
    return writeAt(nextWrite_, table);
}

bool VmFile::close() {
    if (!io().isOpen()) return false;
    if (writing_ && !failed_) (void)writeTable();
    if (borrowed_) {
        borrowed_ = nullptr;  // the caller's to close
        return !failed_;
    }
    if (!file_.close()) fail(file_.lastError());
    return !failed_;
}

}  // namespace geosfmt
