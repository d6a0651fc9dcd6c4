// A GEOS application file (geode) as the painter edits it: absolute offsets and the resource
// tables (GeodeFile), one resource with its header and handle table (Resource), and one
// chunk of data inside a resource (Chunk). A Resource keeps the bytes it has read until the
// file changes; everything else is read from the file when needed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/memory.h"
#include "geosfmt/geode.h"
#include "pxmoor/file_stream.h"

namespace pxmoor {

class GeodeFile {
  public:
    // Opens `name` for reading only and reads the counts at 208. The result exists also
    // when the file cannot be opened or its counts cannot be read (isGeos then says false);
    // null only when memory runs out.
    static std::unique_ptr<GeodeFile> open(const std::string& name);

    // True when the file is open and begins with the bytes C7 45 CF 53.
    bool isGeos();
    // The name as it was given; while a copy is pending, the copy's name as given.
    const std::string& name() const { return copyName_.empty() ? name_ : copyName_; }
    // The host file that name() resolves to.
    const std::string& hostPath() const { return copyName_.empty() ? hostPath_ : copyHost_; }

    // n bytes at the absolute offset pos: the count transferred (-1 on an error). While a
    // change is pending both go to its new version; without one the file is read only and
    // a write fails. A read that delivers fewer bytes than asked leaves zeros in the rest
    // of buf.
    long readAt(void* buf, uint32_t pos, size_t n);
    long writeAt(const void* buf, uint32_t pos, size_t n);

    uint16_t resourceCount() const { return count_; }  // N
    // Entry i of the size and position tables; 0 (reads) or nothing (writes) when i >= N.
    uint16_t resourceSize(uint16_t i);
    uint32_t resourcePosition(uint16_t i);
    void setResourceSize(uint16_t i, uint16_t size);
    void setResourcePosition(uint16_t i, uint32_t pos);

    // Grows (delta > 0) or shrinks the file at pos and corrects the resource tables: 0 or
    // -1. The result is a new version of the file, pending until commitChanges(); the file
    // on disk is not touched. After a failure the pending state is what it was.
    [[nodiscard]] int insertGap(uint32_t pos, int16_t delta);
    // Undoes the last successful insertGap, when a later step of the same change failed:
    // the version before it becomes the pending one again (none: the file on disk).
    void revertGap();
    // True while a new version (a changed file, or a copy) waits to be put in place.
    bool changePending() const { return pending_.isOpen(); }
    // True while the pending version is a copy under another name (copyAs).
    bool copyPending() const { return !copyName_.empty(); }
    // Puts the pending version in place in one step, the file it replaces becoming its
    // backup (".bak", or ".$$$" for a ".bak" file; for a symlink, beside the real file):
    // 0 or -1. Afterwards the object refers to that file, open for reading. After a
    // failure nothing on disk has changed, the older backup included, and the object is
    // on the file it had before any pending change. Nothing pending: 0.
    [[nodiscard]] int commitChanges();
    // Drops every pending change, a pending copy included.
    void discardChanges();
    // How many reads of this file failed since it was opened: a read or seek error, or no
    // open file (never the end of the file). A read that failed leaves zeros, so a caller
    // that must not take those for the file's bytes compares this before and after.
    unsigned long readErrors() const { return readErrors_; }
    // Why the last operation that failed did so, as the file layer reported it (None when
    // it gave no reason, e.g. for a file that is no GEOS file); clearLastError forgets it,
    // so that the reason read after an operation is that operation's own.
    dos::DosError lastError() const { return lastError_; }
    void clearLastError() { lastError_ = dos::DosError::None; }

    // Makes the pending version a whole copy of the file (as far as it is changed) that is
    // to replace newName, and the object refer to that name: 0 or -1. Nothing is written
    // under newName before commitChanges(). After a failure the object is unchanged.
    // Refused when newName cannot be replaced (read-only, a folder, a FIFO or a device).
    [[nodiscard]] int copyAs(const std::string& newName);

  private:
    friend class Resource;
    friend class Chunk;
    friend std::unique_ptr<GeodeFile> dos::tryMake<GeodeFile>();
    GeodeFile() = default;
    // The file that reads and writes go to: the pending version, else the current file.
    dos::File& active() { return pending_.isOpen() ? pending_.file() : stream_.file(); }
    // Transfers that succeed only when every byte arrived and the seek worked.
    bool readExact(void* buf, uint32_t pos, size_t n);
    bool writeExact(const void* buf, uint32_t pos, size_t n);
    bool positionExact(uint16_t i, uint32_t& pos);
    bool sizeExact(uint16_t i, uint16_t& size);
    void noteError(dos::DosError error) {
        if (error != dos::DosError::None) lastError_ = error;
    }
    uint16_t sizeEntry(uint16_t i) const;
    uint16_t positionEntry(uint16_t i) const;
    // Called before anything may change what active() reads: bytes kept from an older
    // version are stale.
    void changed() { ++version_; }

    FileStream stream_;  // the current file, read only
    std::string name_;
    std::string hostPath_;
    uint16_t count_ = 0;        // N, resources
    uint16_t firstTable_ = 0;   // L, entries of the first skipped table
    uint16_t secondTable_ = 0;  // E, entries of the second skipped table
    unsigned long readErrors_ = 0;
    uint64_t version_ = 0;  // changes whenever what active() reads may have changed
    dos::DosError lastError_ = dos::DosError::None;
    dos::Replacement pending_;   // the new version, while a change is pending
    dos::Replacement fallback_;  // the pending version before the last insertGap
    bool canRevert_ = false;     // fallback_ is what revertGap returns to
    std::string copyName_;       // while a copy is pending: its name as given
    std::string copyHost_;       // and the host path it resolves to
};

// Size of the header at the start of every resource, cached whole by Resource.
constexpr size_t ResourceHeaderSize = geosfmt::GeodeResourceHeaderSize;
using ResourceHeader = std::array<uint8_t, ResourceHeaderSize>;

class Resource {
  public:
    // Resource number & 0xFF of `file`, its header read at construction.
    Resource(GeodeFile& file, uint16_t number);

    uint8_t number() const { return number_; }
    uint32_t position() const { return position_; }
    const ResourceHeader& header() const { return header_; }
    uint16_t handleTable() const { return handleTable_; }  // H, at 2
    uint16_t blockSize() const { return blockSize_; }      // B, at 8
    uint16_t entryCount() const { return entryCount_; }    // C, at 10

    // n bytes at offset off inside the resource (not limited to its size). Reads inside the
    // handle table and the data come from one read of them that is kept until the file
    // changes.
    long readAt(void* buf, uint16_t off, size_t n);
    long writeAt(const void* buf, uint16_t off, size_t n);

    // The data offset D of handle h: 0 when h lies outside the handle table.
    uint16_t chunkOffset(uint16_t h);
    // The data size of handle h: 0 when h is not valid or its D lies outside the data.
    uint16_t chunkSize(uint16_t h);
    // Makes the space of chunk h fit newSize bytes (changing it in steps of 16) and moves
    // the chunks whose data lie behind it, in the file's pending version: 0 or -1. Refused, with
    // nothing changed, for a chunk that has no valid data place (free, empty, or pointing outside
    // the data).
    [[nodiscard]] int resizeChunk(uint16_t h, uint16_t newSize);

    GeodeFile& file() { return file_; }

  private:
    friend class Chunk;
    bool validHandle(uint16_t h) const;
    bool dataPlaceValid(uint16_t d) const;
    bool readWord(uint16_t off, uint16_t& out);
    bool writeWord(uint16_t off, uint16_t v);
    void decodeHeader();
    // n bytes at off (32-bit, so that a range may reach past 64 KB), from the kept bytes
    // when they hold them all; the result as GeodeFile::readAt gives it.
    long readBytes(void* buf, uint32_t off, size_t n);
    bool readBytesExact(void* buf, uint32_t off, size_t n);
    // Makes the kept bytes those of the file's current version: false when that read
    // failed (failed is then its result, the read counted as the file's error).
    bool refreshKept(long& failed);

    GeodeFile& file_;
    uint8_t number_;
    uint32_t position_;
    ResourceHeader header_{};
    bool headerComplete_ = false;  // the position and all 22 header bytes were read
    uint16_t handleTable_ = 0, blockSize_ = 0, entryCount_ = 0;  // decoded from header_
    // The resource's first bytes, as far as the file had them (keptSize_), read as a whole
    // from the file's version keptVersion_.
    std::vector<uint8_t> kept_;
    size_t keptSize_ = 0;
    bool keptToEnd_ = false;  // the file ends where the kept bytes do
    uint64_t keptVersion_ = 0;
    bool keptValid_ = false;
};

class Chunk {
  public:
    Chunk(Resource& resource, uint16_t handle);

    uint16_t handle() const { return handle_; }
    uint16_t offset() const { return offset_; }  // D, 0 when the handle is not valid
    uint16_t size() const { return size_; }

    // n bytes at offset off inside the chunk's data (resource offset D + off, 16-bit).
    long readAt(void* buf, uint16_t off, size_t n);
    long writeAt(const void* buf, uint16_t off, size_t n);
    // The little-endian word at off inside the data (missing bytes read as zero).
    uint16_t readWord(uint16_t off);
    // Replaces the chunk's data by the n bytes at data, in the file's pending version
    // (GeodeFile::insertGap): 0 or -1. A failure returns the pending state to what it was
    // (GeodeFile::revertGap). More than 65535 bytes are refused.
    [[nodiscard]] int replace(const void* data, size_t n);

  private:
    Resource& resource_;
    uint16_t handle_;
    uint16_t offset_;
    uint16_t size_;
};

}  // namespace pxmoor
