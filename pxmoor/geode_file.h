// A GEOS application file (geode) as the painter edits it: absolute offsets and the resource
// tables (GeodeFile), one resource with its header and handle table (Resource), and one
// chunk of data inside a resource (Chunk). Every value is read from the file when needed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pxmoor/file_stream.h"

namespace pxmoor {

class GeodeFile {
  public:
    // Opens `name` for reading and reads the counts at 208. The result exists also when the
    // file cannot be opened or its counts cannot be read (isGeos then says false); null only
    // when memory runs out.
    static std::unique_ptr<GeodeFile> open(const std::string& name);

    // True when the file is open and begins with the bytes C7 45 CF 53.
    bool isGeos();
    // The name as it was given (also after a copy: the copy's name as given).
    const std::string& name() const { return name_; }
    // The host file that name() resolved to when it was opened; every reopen uses it.
    const std::string& hostPath() const { return hostPath_; }

    // n bytes at the absolute offset pos: the count transferred (-1 on an error). A read
    // that delivers fewer bytes than asked leaves zeros in the rest of buf.
    long readAt(void* buf, uint32_t pos, size_t n);
    long writeAt(const void* buf, uint32_t pos, size_t n);

    uint16_t resourceCount() const { return count_; }  // N
    // Entry i of the size and position tables; 0 (reads) or nothing (writes) when i >= N.
    uint16_t resourceSize(uint16_t i);
    uint32_t resourcePosition(uint16_t i);
    void setResourceSize(uint16_t i, uint16_t size);
    void setResourcePosition(uint16_t i, uint32_t pos);

    // Grows (delta > 0) or shrinks the file at pos by rewriting it with a backup, and
    // corrects the resource tables: 0 or -1. After a failure the file under its own name
    // holds its previous contents and is open again, unless that could not be restored:
    // then the file is broken() and every further gap is refused, so that its backup (the
    // only complete copy) is never replaced.
    [[nodiscard]] int insertGap(uint32_t pos, int16_t delta);
    // Undoes the last successful insertGap, when a later step of the same change failed:
    // the backup goes back under the file's own name. 0, or -1 (then the file is broken()).
    int revertGap();
    // True when the complete previous contents exist only under the backup name.
    bool broken() const { return broken_; }
    // How many reads of this file failed since it was opened: a read or seek error, or no
    // open file (never the end of the file). A read that failed leaves zeros, so a caller
    // that must not take those for the file's bytes compares this before and after.
    unsigned long readErrors() const { return readErrors_; }

    // Copies the whole file to newName (overwriting such a file from its start), then
    // makes this object refer to the copy, open for reading and writing: 0 or -1. After a
    // failed copy the object is unchanged; after a failed reopen it names the copy and holds
    // no open file.
    [[nodiscard]] int copyAs(const std::string& newName);

  private:
    friend class Resource;
    friend class Chunk;
    GeodeFile() = default;
    // Transfers that succeed only when every byte arrived and the seek worked.
    bool readExact(void* buf, uint32_t pos, size_t n);
    bool writeExact(const void* buf, uint32_t pos, size_t n);
    bool positionExact(uint16_t i, uint32_t& pos);
    bool sizeExact(uint16_t i, uint16_t& size);
    uint16_t sizeEntry(uint16_t i) const;
    uint16_t positionEntry(uint16_t i) const;

    FileStream stream_;
    std::string name_;
    std::string hostPath_;
    unsigned mode_ = ModeRead;  // how the stream is open now
    uint16_t count_ = 0;        // N, resources
    uint16_t firstTable_ = 0;   // L, 14-byte entries behind 288
    uint16_t secondTable_ = 0;  // E, 4-byte entries behind those
    bool broken_ = false;
    unsigned long readErrors_ = 0;
    bool canRevert_ = false;      // a successful insertGap left its backup to return to
    unsigned modeBeforeGap_ = 0;  // the mode to reopen with after reverting
    std::string lastBackup_;
};

// Size of the header at the start of every resource, cached whole by Resource.
constexpr size_t ResourceHeaderSize = 22;
using ResourceHeader = std::array<uint8_t, ResourceHeaderSize>;

class Resource {
  public:
    // Resource number & 0xFF of `file`, its header read at construction.
    Resource(GeodeFile& file, uint16_t number);

    uint8_t number() const { return number_; }
    uint32_t position() const { return position_; }
    const ResourceHeader& header() const { return header_; }
    uint16_t handleTable() const;  // H, at 2
    uint16_t blockSize() const;    // B, at 8
    uint16_t entryCount() const;   // C, at 10

    // n bytes at offset off inside the resource (not limited to its size).
    long readAt(void* buf, uint16_t off, size_t n);
    long writeAt(const void* buf, uint16_t off, size_t n);

    // The data offset D of handle h: 0 when h lies outside the handle table.
    uint16_t chunkOffset(uint16_t h);
    // The data size of handle h: 0 when h is not valid or its D lies outside the data.
    uint16_t chunkSize(uint16_t h);
    // Makes the space of chunk h fit newSize bytes (changing it in steps of 16) and moves
    // the chunks whose data lie behind it: 0 or -1. Refused, with nothing changed, for a
    // chunk that has no valid data place (free, empty, or pointing outside the data).
    [[nodiscard]] int resizeChunk(uint16_t h, uint16_t newSize);

    GeodeFile& file() { return file_; }

  private:
    friend class Chunk;
    bool validHandle(uint16_t h) const;
    bool dataPlaceValid(uint16_t d) const;
    bool readWord(uint16_t off, uint16_t& out);
    bool writeWord(uint16_t off, uint16_t v);

    GeodeFile& file_;
    uint8_t number_;
    uint32_t position_;
    ResourceHeader header_{};
    bool headerComplete_ = false;  // the position and all 22 header bytes were read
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
    // Replaces the chunk's data by the n bytes at data: 0 or -1. A failure after the file
    // was rewritten puts the previous file back (GeodeFile::revertGap).
    // More than 65535 bytes are refused.
    [[nodiscard]] int replace(const void* data, size_t n);

  private:
    Resource& resource_;
    uint16_t handle_;
    uint16_t offset_;
    uint16_t size_;
};

}  // namespace pxmoor
