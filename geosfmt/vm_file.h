// GEOS VM data files: a container of numbered blocks found through a block table. After
// the 192-byte GEOS header comes a 16-byte VM header that points to the block table; each
// 12-byte table entry gives the position and size of one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dos/buffered_file.h"
#include "dos/error.h"
#include "dos/file.h"
#include "geosfmt/geos_header.h"

namespace geosfmt {

// The byte offset of a block table entry, counted from the start of the table header:
// entry i has handle 32 + 12 * i. 16 bits wide wherever it is stored.
using VmHandle = uint16_t;

constexpr size_t VmHeaderOffset = GeosHeaderSize;  // the VM header follows the GEOS header
constexpr size_t VmHeaderSize = 16;
constexpr size_t VmDataStart = VmHeaderOffset + VmHeaderSize;  // where blocks are written
constexpr size_t VmTableHeaderSize = 32;
constexpr size_t VmBlockEntrySize = 12;
constexpr uint16_t VmMagic = 0xADEB;
constexpr uint16_t VmTableMark = 0x00FB;
constexpr uint8_t VmTableFlag = 0x46;
constexpr uint16_t VmEntryMark = 0x00FF;
constexpr uint32_t VmPositionFree = 0;
constexpr uint32_t VmPositionReserved = 0xFFFFFFFF;  // handle given out, no block yet
// The table grows this many entries at a time.
constexpr uint16_t VmTableGrowth = 16;
// The most entries whose table size (32 + 12 per entry) still fits in 16 bits.
constexpr uint16_t VmMaxEntries = (0xFFFF - VmTableHeaderSize) / VmBlockEntrySize;

// The entry index a handle names, in 16-bit arithmetic with the remainder dropped.
constexpr uint16_t vmEntryIndex(VmHandle handle) {
    return uint16_t(uint16_t(handle - VmTableHeaderSize) / VmBlockEntrySize);
}
constexpr VmHandle vmHandleOf(uint16_t index) {
    return VmHandle(VmTableHeaderSize + VmBlockEntrySize * index);
}

// One 12-byte block table entry.
struct VmBlockEntry {
    uint16_t number = 0;     // written as the entry's index plus 1; not read
    uint16_t mark = 0;       // written as 0x00FF; not read
    uint16_t blockSize = 0;  // 0 for a free or reserved entry
    uint32_t blockPosition = VmPositionFree;

    static VmBlockEntry parse(std::span<const uint8_t, VmBlockEntrySize> bytes);
    void write(std::span<uint8_t, VmBlockEntrySize> bytes) const;
    bool operator==(const VmBlockEntry&) const = default;
};

// What a block read gives besides a block.
enum class VmStatus {
    Ok,
    NoSuchEntry,  // the handle names entry N or beyond
    BeyondEnd,    // the block lies partly or wholly beyond the end of the file
    NoMemory,
    IoError,  // a seek or read failed, or the file is not open
};

// A VM data file opened for reading, or being written. Move-only; destroying it closes
// the file without writing anything, so a file being written must end with close(). A
// file being written may also be one the caller owns and keeps open (see create(File&)).
class VmFile {
  public:
    VmFile(VmFile&&) noexcept = default;
    VmFile& operator=(VmFile&&) noexcept = default;
    VmFile(const VmFile&) = delete;
    VmFile& operator=(const VmFile&) = delete;
    ~VmFile() = default;

    // Opens an existing file for reading only (a read-only file opens too); none when it
    // is missing, is not a regular file, or is not a VM data file with a whole block table.
    [[nodiscard]] static std::optional<VmFile> open(const std::string& name);
    // Creates (or truncates) a file to be written; none when it cannot be created.
    [[nodiscard]] static std::optional<VmFile> create(const std::string& name);
    // Writes into `file`, an empty file the caller has open for reading and writing and
    // keeps: close() then stores the table but leaves `file` open (for the caller to put it
    // in place), and `file` must outlive this object's writing. None when it is not open.
    [[nodiscard]] static std::optional<VmFile> create(dos::File& file);

    // Reads the whole block of `handle` into `out` (exactly its block size). A block of
    // size 0 is an empty buffer. On failure `out` is empty.
    [[nodiscard]] VmStatus readBlock(VmHandle handle, std::vector<uint8_t>& out);
    // Where the block of `handle` lies, with the checks readBlock() makes before it reads:
    // its position and size (0 for an empty block).
    [[nodiscard]] VmStatus locateBlock(VmHandle handle, uint64_t& position, size_t& size) const;
    // Reading: the file's bytes from `position` on, straight into `out`, for a reader that
    // takes many blocks at a time; the count read (less than asked at the end of the file),
    // or -1 when the seek or a read failed.
    [[nodiscard]] long long readBytes(uint64_t position, std::span<uint8_t> out);
    // When reading: the length of the file as it was opened.
    uint64_t openedSize() const { return fileSize_; }

    // Writing: a fresh handle, or none when the table would need more entries than 16-bit
    // handles can address (or memory ran out); the failure is remembered.
    [[nodiscard]] std::optional<VmHandle> allocHandle();
    // Appends the block of an allocated, not yet written handle. False on a failed seek
    // or write, a block over 65,535 bytes or a handle that was not given out; the failure
    // is remembered, and after it no block is stored any more.
    [[nodiscard]] bool writeBlock(std::span<const uint8_t> bytes, VmHandle handle);
    // Where the bytes of the blocks go when they are not written here: in order, from the
    // first block's position on. put() takes the bytes (leaving the vector empty, perhaps
    // with room), false once a write has failed; finish() waits until all are written,
    // false when one failed. The file's lastError() then tells why.
    class BlockSink {
      public:
        virtual ~BlockSink() = default;
        [[nodiscard]] virtual bool put(std::vector<uint8_t>& bytes) = 0;
        [[nodiscard]] virtual bool finish() = 0;
    };
    // Writing, before the first block: the blocks' bytes go to `sink` in pieces of about
    // 128 KB, and nothing else touches the file until close() has finished the sink. The
    // sink must outlive close(), or be finished by its owner when close() is not reached.
    void writeBlocksThrough(BlockSink& sink) { sink_ = &sink; }

    // Ends the file. When writing, stores the GEOS header, the VM header and the block
    // table first (only when nothing failed before). False when anything failed, since the
    // file was created or opened; the file is closed either way.
    [[nodiscard]] bool close();

    GeosHeader& header() { return header_; }
    const GeosHeader& header() const { return header_; }
    VmHandle mapHandle() const { return mapHandle_; }
    void setMapHandle(VmHandle handle) { mapHandle_ = handle; }

    uint16_t entryCount() const { return uint16_t(entries_.size()); }
    std::span<const VmBlockEntry> entries() const { return entries_; }
    bool writing() const { return writing_; }
    bool isOpen() const { return io().isOpen(); }
    // True once a write-side operation failed; close() then reports failure.
    bool failed() const { return failed_; }
    // The file layer's reason for the last failure, when it came from the file layer.
    dos::DosError lastError() const { return error_; }
    uint32_t nextWritePosition() const { return nextWrite_; }

  private:
    VmFile() = default;
    dos::File& io() { return borrowed_ ? *borrowed_ : file_; }
    const dos::File& io() const { return borrowed_ ? *borrowed_ : file_; }
    [[nodiscard]] bool startWriting();
    bool fail(dos::DosError error);
    bool writeAt(uint32_t position, std::span<const uint8_t> bytes);
    bool writeTable();
    // Adds a block's bytes to the piece for the sink, handing it over once it is full.
    bool sinkBytes(std::span<const uint8_t> bytes);

    dos::File file_;                 // the file this object opened itself
    dos::File* borrowed_ = nullptr;  // the caller's file, until close()
    GeosHeader header_;
    std::vector<VmBlockEntry> entries_;
    uint32_t nextWrite_ = VmDataStart;
    size_t firstFree_ = 1;  // when writing: no entry below it is free (entry 0 is the table)
    // Blocks are appended in order when writing, and mostly read in file order.
    dos::BufferedWriter pending_{VmDataStart};
    BlockSink* sink_ = nullptr;
    std::vector<uint8_t> sinkPiece_;
    bool sinkStarted_ = false;   // the file stands at the first block's position
    dos::BufferedReader ahead_;  // knows the length at open
    uint64_t fileSize_ = 0;      // when reading: the length at open
    VmHandle mapHandle_ = 0;
    bool writing_ = false;
    bool failed_ = false;
    dos::DosError error_ = dos::DosError::None;
};

}  // namespace geosfmt
