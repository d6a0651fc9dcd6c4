#include "pxmoor/geode_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "dos/bytes.h"
#include "dos/file.h"
#include "dos/memory.h"
#include "dos/path.h"
#include "geosfmt/geode.h"

namespace pxmoor {

namespace {

constexpr uint32_t OffsetCounts = geosfmt::GeodeCountsOffset;  // N, L, E
constexpr unsigned SizeEntry = geosfmt::GeodeSizeEntrySize;
constexpr unsigned PositionEntry = geosfmt::GeodePositionEntrySize;

constexpr uint16_t HeaderHandleTable = geosfmt::GeodeResourceHandleTableOffset;  // H
constexpr uint16_t HeaderBlockSize = geosfmt::GeodeResourceBlockSizeOffset;      // B
constexpr uint16_t HeaderEntryCount = geosfmt::GeodeResourceEntryCountOffset;    // C
constexpr uint16_t HeaderWord20 = geosfmt::GeodeResourceWord20Offset;  // follows B when H >= 32
constexpr uint16_t FreeEntry = geosfmt::GeodeFreeEntry;
constexpr uint16_t EmptyChunk = geosfmt::GeodeEmptyChunk;

// Words of a buffer that is known to hold them.
uint16_t wordAt(std::span<const uint8_t> b, size_t off) {
    return dos::readU16le(b, off).value_or(0);
}

}  // namespace

// ---- GeodeFile ----

std::unique_ptr<GeodeFile> GeodeFile::open(const std::string& name) {
    std::unique_ptr<GeodeFile> g = dos::tryMake<GeodeFile>();
    if (!g) return nullptr;
    g->name_ = name;
    g->hostPath_ = dos::resolvePath(name);
    g->stream_ = FileStream(dos::hostName(g->hostPath_), ModeRead);
    g->noteError(g->stream_.openError());
    if (!g->stream_.failed()) {
        std::array<uint8_t, 6> counts{};
        // Without its counts the file's tables are unknown: it is left unopened, so that
        // isGeos refuses it rather than every lookup finding nothing in it.
        if (g->readAt(counts.data(), OffsetCounts, counts.size()) < 0) (void)g->stream_.close();
        g->count_ = wordAt(counts, 0);
        g->firstTable_ = wordAt(counts, 2);
        g->secondTable_ = wordAt(counts, 4);
    }
    return g;
}

bool GeodeFile::isGeos() {
    if (!active().isOpen()) return false;
    std::array<uint8_t, geosfmt::GeosSignature.size()> sig{};
    if (!readExact(sig.data(), 0, sig.size())) return false;
    return geosfmt::hasGeosSignature(sig);
}

long GeodeFile::readAt(void* buf, uint32_t pos, size_t n) {
    if (n > 0) std::memset(buf, 0, n);
    dos::File& f = active();
    // A failed seek transfers nothing: reading or writing at some other place is worse.
    if (pos > uint32_t(INT32_MAX)) return f.isOpen() ? -1 : 0;
    if (!f.isOpen() || f.seek(pos, dos::Whence::Start) < 0) {
        ++readErrors_;
        if (f.isOpen()) noteError(f.lastError());
        return f.isOpen() ? -1 : 0;
    }
    if (n == 0) return 0;
    long got = long(f.read(buf, n));
    if (got < 0) {
        ++readErrors_;
        noteError(f.lastError());
    }
    return got;
}

long GeodeFile::writeAt(const void* buf, uint32_t pos, size_t n) {
    // Only a pending version is ever written: the file under its own name changes by a
    // commit alone.
    if (!pending_.isOpen()) return stream_.failed() ? 0 : -1;
    changed();
    dos::File& f = pending_.file();
    if (pos > uint32_t(INT32_MAX) || f.seek(pos, dos::Whence::Start) < 0) {
        noteError(f.lastError());
        return -1;
    }
    if (n == 0) return 0;
    const long put = long(f.write(buf, n));
    if (put < 0) noteError(f.lastError());
    return put;
}

bool GeodeFile::readExact(void* buf, uint32_t pos, size_t n) {
    long got = readAt(buf, pos, n);
    return got >= 0 && size_t(got) == n && active().isOpen();
}

bool GeodeFile::writeExact(const void* buf, uint32_t pos, size_t n) {
    long put = writeAt(buf, pos, n);
    return put >= 0 && size_t(put) == n && pending_.isOpen();
}

// The table offsets are 16-bit sums, as the format has them: the tables lie in the first
// 64 KB of the file.
uint16_t GeodeFile::sizeEntry(uint16_t i) const {
    uint16_t t = uint16_t(geosfmt::geodeSizeTableOffset(firstTable_, secondTable_));
    return uint16_t(t + SizeEntry * i);
}

uint16_t GeodeFile::positionEntry(uint16_t i) const {
    uint16_t t = uint16_t(geosfmt::geodeSizeTableOffset(firstTable_, secondTable_));
    return uint16_t(t + SizeEntry * count_ + PositionEntry * i);
}

uint16_t GeodeFile::resourceSize(uint16_t i) {
    uint16_t s = 0;
    (void)sizeExact(i, s);
    return s;
}

uint32_t GeodeFile::resourcePosition(uint16_t i) {
    uint32_t p = 0;
    (void)positionExact(i, p);
    return p;
}

bool GeodeFile::sizeExact(uint16_t i, uint16_t& size) {
    size = 0;
    if (i >= count_) return false;
    std::array<uint8_t, SizeEntry> b{};
    bool ok = readExact(b.data(), sizeEntry(i), b.size());
    size = wordAt(b, 0);
    return ok;
}

bool GeodeFile::positionExact(uint16_t i, uint32_t& pos) {
    pos = 0;
    if (i >= count_) return false;
    std::array<uint8_t, PositionEntry> b{};
    bool ok = readExact(b.data(), positionEntry(i), b.size());
    pos = dos::readU32le(b, 0).value_or(0);
    return ok;
}

void GeodeFile::setResourceSize(uint16_t i, uint16_t size) {
    if (i >= count_) return;
    std::array<uint8_t, SizeEntry> b{};
    dos::ByteWriter(b).putU16le(0, size);
    (void)writeAt(b.data(), sizeEntry(i), b.size());
}

void GeodeFile::setResourcePosition(uint16_t i, uint32_t pos) {
    if (i >= count_) return;
    std::array<uint8_t, PositionEntry> b{};
    dos::ByteWriter(b).putU32le(0, pos);
    (void)writeAt(b.data(), positionEntry(i), b.size());
}

int GeodeFile::insertGap(uint32_t pos, int16_t delta) {
    canRevert_ = false;
    if (!active().isOpen()) return -1;
    if (pos > uint32_t(INT32_MAX)) return -1;
    // The tables must lie inside the first 64 KB for their 16-bit offsets to hold.
    const uint32_t tablesEnd = geosfmt::geodeSizeTableOffset(firstTable_, secondTable_) +
                               geosfmt::GeodeResourceTablesEntrySize * count_;
    if (tablesEnd > 0x10000u) return -1;
    // A gap in front of the tables' end would move the tables that are corrected below.
    if (pos < tablesEnd) return -1;

    // The tables are read before anything is written: a read that fails refuses the change.
    std::vector<uint8_t> sizes(SizeEntry * count_), positions(PositionEntry * count_);
    if (count_ > 0 && (!readExact(sizes.data(), sizeEntry(0), sizes.size()) ||
                       !readExact(positions.data(), positionEntry(0), positions.size())))
        return -1;

    // The new version replaces whatever the pending one was to replace (a copy's name), or
    // the file itself.
    const std::string target = pending_.isOpen() ? pending_.targetPath() : hostPath_;
    dos::DosError reason = dos::DosError::None;
    dos::Replacement next =
        spliceInto(active(), dos::hostName(target), int32_t(pos), delta, &reason);
    if (!next.isOpen()) {
        noteError(reason);
        return -1;
    }

    // A resource that contains pos (its end included) changes size; one behind it moves.
    bool sizesChanged = false, positionsChanged = false;
    dos::ByteWriter sizeTable(sizes), positionTable(positions);
    for (uint16_t i = 0; i < count_; ++i) {
        const uint32_t p = dos::readU32le(positions, PositionEntry * i).value_or(0);
        const uint16_t s = wordAt(sizes, SizeEntry * i);
        if (p <= pos && uint64_t(pos) <= uint64_t(p) + s) {
            sizeTable.putU16le(SizeEntry * i, uint16_t(s + delta));
            sizesChanged = true;
        }
        if (p > pos) {
            positionTable.putU32le(PositionEntry * i, uint32_t(p + uint32_t(int32_t(delta))));
            positionsChanged = true;
        }
    }
    // Each table is written back whole, into the new version before it becomes pending: a
    // failure just drops it.
    auto put = [this, &next](const std::vector<uint8_t>& table, uint16_t at) {
        const bool ok = next.file().seek(at, dos::Whence::Start) == at &&
                        next.file().write(table.data(), table.size()) == (long long)(table.size());
        if (!ok) noteError(next.file().lastError());
        return ok;
    };
    if (delta != 0 && sizesChanged && !put(sizes, sizeEntry(0))) return -1;
    if (delta != 0 && positionsChanged && !put(positions, positionEntry(0))) return -1;

    changed();
    fallback_ = std::move(pending_);
    pending_ = std::move(next);
    canRevert_ = true;
    return 0;
}

void GeodeFile::revertGap() {
    if (!canRevert_) return;
    canRevert_ = false;
    changed();
    pending_ = std::move(fallback_);
}

int GeodeFile::commitChanges() {
    canRevert_ = false;
    fallback_.abandon();
    if (!pending_.isOpen()) return 0;
    changed();
    // Named after the real file, in the spelling a backup already has on disk.
    const std::string backup =
        dos::resolvePath(backupName(dosNameOfHostPath(pending_.targetPath()), true));
    const dos::DosError committed = pending_.commit(backup);
    noteError(committed);
    const bool ok = committed == dos::DosError::None;
    if (ok && !copyName_.empty()) {
        name_ = copyName_;
        hostPath_ = copyHost_;
    }
    copyName_.clear();
    copyHost_.clear();
    // The committed file is read again through its name; nothing writes it any more.
    if (ok) stream_.reopen(dos::hostName(hostPath_), ModeRead);
    return ok ? 0 : -1;
}

void GeodeFile::discardChanges() {
    canRevert_ = false;
    changed();
    pending_.abandon();
    fallback_.abandon();
    copyName_.clear();
    copyHost_.clear();
}

int GeodeFile::copyAs(const std::string& newName) {
    dos::File& from = active();
    if (!from.isOpen() || newName.empty()) return -1;
    const long long size = from.size();
    if (size < 0 || from.seek(0, dos::Whence::Start) != 0) return -1;
    dos::DosError reason = dos::DosError::None;
    dos::Replacement copy = dos::Replacement::begin(newName, replaceOptions(), &reason);
    if (!copy.isOpen()) {
        noteError(reason);
        return -1;
    }
    if (dos::copyRange(from, copy.file(), size) != size) {
        noteError(from.lastError());
        noteError(copy.file().lastError());  // the write's reason rather than the read's
        return -1;
    }
    canRevert_ = false;
    changed();
    fallback_.abandon();
    pending_ = std::move(copy);
    copyName_ = newName;
    copyHost_ = dos::resolvePath(newName);
    return 0;
}

// ---- Resource ----

Resource::Resource(GeodeFile& file, uint16_t number)
    : file_(file), number_(uint8_t(number & 0xFF)), position_(0) {
    bool known = file_.positionExact(number_, position_);
    bool read = file_.readExact(header_.data(), position_, header_.size());
    headerComplete_ = known && read;
    decodeHeader();
}

void Resource::decodeHeader() {
    handleTable_ = wordAt(header_, HeaderHandleTable);
    blockSize_ = wordAt(header_, HeaderBlockSize);
    entryCount_ = wordAt(header_, HeaderEntryCount);
}

bool Resource::refreshKept(long& failed) {
    if (keptValid_ && keptVersion_ == file_.version_) return true;
    keptValid_ = false;
    keptSize_ = 0;
    keptToEnd_ = false;
    bool toEnd = false;
    // The handle table and the data up to B: every word the lookups read lies in there.
    const uint32_t tableEnd = uint32_t(handleTable_) + 2u * entryCount_;
    uint32_t span = std::min<uint32_t>(std::max<uint32_t>(tableEnd, blockSize_), 0x10000u);
    // Past the end of the file there is nothing to keep.
    const long long fileSize = file_.active().size();
    if (fileSize >= 0) {
        span = uint32_t(std::min<long long>(span, std::max(0LL, fileSize - position_)));
        toEnd = fileSize <= (long long)position_ + span;
    }
    // Kept only where every offset is a valid file position, as the single reads have it.
    if (span > 0 && uint64_t(position_) + span <= uint64_t(INT32_MAX) + 1) {
        try {
            kept_.resize(span);
        } catch (const std::bad_alloc&) {
            return true;  // nothing kept: every read goes to the file
        }
        const unsigned long errorsBefore = file_.readErrors();
        const long got = file_.readAt(kept_.data(), position_, span);
        if (got < 0 || file_.readErrors() != errorsBefore) {
            failed = got;
            return false;
        }
        keptSize_ = size_t(got);
        keptToEnd_ = toEnd || size_t(got) < span;  // the file may have ended sooner
    } else {
        keptToEnd_ = toEnd && span == 0;
    }
    keptVersion_ = file_.version_;
    keptValid_ = true;
    return true;
}

long Resource::readBytes(void* buf, uint32_t off, size_t n) {
    long failed = 0;
    if (!refreshKept(failed)) {
        if (n > 0) std::memset(buf, 0, n);
        return failed;
    }
    if (uint64_t(off) + n <= keptSize_) {
        if (n > 0) std::memcpy(buf, kept_.data() + off, n);
        return long(n);
    }
    // Behind the kept bytes the file has ended: a read there delivers only what is kept,
    // zeros in the rest, as long as its position is one a seek reaches.
    if (keptToEnd_ && uint64_t(position_) + off <= uint64_t(INT32_MAX)) {
        if (n > 0) std::memset(buf, 0, n);
        const size_t got = off < keptSize_ ? keptSize_ - off : 0;
        if (got > 0) std::memcpy(buf, kept_.data() + off, got);
        return long(got);
    }
    return file_.readAt(buf, position_ + off, n);
}

bool Resource::readBytesExact(void* buf, uint32_t off, size_t n) {
    const long got = readBytes(buf, off, n);
    return got >= 0 && size_t(got) == n && file_.active().isOpen();
}

long Resource::readAt(void* buf, uint16_t off, size_t n) {
    return readBytes(buf, off, n);
}

long Resource::writeAt(const void* buf, uint16_t off, size_t n) {
    return file_.writeAt(buf, position_ + off, n);
}

bool Resource::readWord(uint16_t off, uint16_t& out) {
    std::array<uint8_t, 2> b{};
    bool ok = readBytesExact(b.data(), off, b.size());
    out = wordAt(b, 0);
    return ok;
}

bool Resource::writeWord(uint16_t off, uint16_t v) {
    std::array<uint8_t, 2> b{};
    dos::ByteWriter(b).putU16le(0, v);
    return file_.writeExact(b.data(), position_ + off, b.size());
}

bool Resource::validHandle(uint16_t h) const {
    uint32_t start = handleTable();
    return h >= start && h < start + 2u * entryCount();
}

bool Resource::dataPlaceValid(uint16_t d) const {
    uint32_t tableEnd = uint32_t(handleTable()) + 2u * entryCount();
    return d != FreeEntry && d != EmptyChunk && d >= 2 && d >= tableEnd && d <= blockSize();
}

uint16_t Resource::chunkOffset(uint16_t h) {
    if (!validHandle(h)) return 0;
    uint16_t d = 0;
    (void)readWord(h, d);
    return d;
}

uint16_t Resource::chunkSize(uint16_t h) {
    if (!validHandle(h)) return 0;
    uint16_t d = chunkOffset(h);
    uint32_t tableEnd = uint32_t(handleTable()) + 2u * entryCount();
    if (d < tableEnd || d > blockSize()) return 0;
    uint16_t size = 0;
    (void)readWord(uint16_t(d - 2), size);
    return size;
}

int Resource::resizeChunk(uint16_t h, uint16_t newSize) {
    // Everything the change depends on is read, and checked, before the file is touched.
    if (!headerComplete_ || !validHandle(h)) return -1;
    uint16_t d = 0, old = 0;
    if (!readWord(h, d) || !dataPlaceValid(d) || !readWord(uint16_t(d - 2), old)) return -1;

    // The change rounded up to a multiple of 16; it must fit the 16-bit offsets.
    int32_t delta = (int32_t(newSize) - int32_t(old) + 15) & ~int32_t(15);
    if (delta < INT16_MIN || delta > INT16_MAX) return -1;
    const uint16_t oldB = blockSize();
    if (int32_t(oldB) + delta < 0 || int32_t(oldB) + delta > 0xFFFF) return -1;

    const uint16_t start = handleTable();
    const uint32_t entries = entryCount();
    // Entries beyond offset 65535 cannot be addressed; the table ends there at the latest.
    const uint32_t tableBytes = std::min<uint32_t>(2u * entries, (0x10000u - start) & ~1u);
    std::vector<uint8_t> table(tableBytes);
    if (tableBytes > 0 && !readBytesExact(table.data(), start, tableBytes)) return -1;

    if (file_.insertGap(position_ + d, int16_t(delta)) != 0) return -1;
    if (delta == 0) return 0;

    // The chunks whose data lie behind this chunk's data move with the gap, whatever the
    // order of their handles; free entries and empty chunks keep their marks.
    bool moved = false;
    dos::ByteWriter handles(table);
    for (uint32_t k = 0; 2 * k + 1 < tableBytes; ++k) {
        uint16_t v = wordAt(table, 2 * k);
        if (v != FreeEntry && v != EmptyChunk && v > d) {
            handles.putU16le(2 * k, uint16_t(v + delta));
            moved = true;
        }
    }
    ResourceHeader saved = header_;
    dos::ByteWriter header(header_);
    header.putU16le(HeaderBlockSize, uint16_t(oldB + delta));
    decodeHeader();
    bool ok = writeWord(HeaderBlockSize, blockSize());
    if (ok && start >= 32) {
        header.putU16le(HeaderWord20, uint16_t(wordAt(header_, HeaderWord20) + delta));
        ok = writeWord(HeaderWord20, wordAt(header_, HeaderWord20));
    }
    if (ok && moved) ok = file_.writeExact(table.data(), position_ + start, tableBytes);
    if (!ok) {
        header_ = saved;
        decodeHeader();
        file_.revertGap();
        return -1;
    }
    return 0;
}

// ---- Chunk ----

Chunk::Chunk(Resource& resource, uint16_t handle)
    : resource_(resource),
      handle_(handle),
      offset_(resource.chunkOffset(handle)),
      size_(resource.chunkSize(handle)) {}

long Chunk::readAt(void* buf, uint16_t off, size_t n) {
    return resource_.readAt(buf, uint16_t(offset_ + off), n);
}

long Chunk::writeAt(const void* buf, uint16_t off, size_t n) {
    return resource_.writeAt(buf, uint16_t(offset_ + off), n);
}

uint16_t Chunk::readWord(uint16_t off) {
    std::array<uint8_t, 2> b{};
    (void)readAt(b.data(), off, b.size());
    return wordAt(b, 0);
}

int Chunk::replace(const void* data, size_t n) {
    if (n > 0xFFFF) return -1;
    if (resource_.resizeChunk(handle_, uint16_t(n)) != 0) return -1;
    // The resize keeps this chunk's own data offset.
    uint16_t d = 0;
    bool ok = resource_.readWord(handle_, d) && resource_.writeWord(uint16_t(d - 2), uint16_t(n));
    if (ok && n > 0) ok = resource_.file().writeExact(data, resource_.position() + d, n);
    if (!ok) {
        resource_.file().revertGap();
        return -1;
    }
    offset_ = d;
    size_ = uint16_t(n);
    return 0;
}

}  // namespace pxmoor
