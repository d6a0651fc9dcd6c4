#include "dorvane/background_to_pcx.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dorvane/pcx.h"
#include "dorvane/pending_target.h"
#include "dorvane/row_read_ahead.h"
#include "dorvane/write_behind.h"
#include "dos/bytes.h"
#include "geosfmt/bitmap.h"
#include "geosfmt/geos_header.h"
#include "geosfmt/pack_bits.h"
#include "geosfmt/vm_file.h"
#include "pictures/png_writer.h"

namespace dorvane {

namespace {

// PCX data is collected in memory and written in pieces of about this size.
constexpr size_t OutputChunk = size_t(1) << 16;

// Rows are decoded ahead on a thread of their own for a picture of at least this many
// bytes of rows: below it, starting the thread and handing the rows over cost more.
constexpr uint64_t ReadAheadBytes = uint64_t(16) << 20;

// zlib's level for a PNG: measured on a 4000 x 3000 colour background, 4 takes 40% of the
// time of the usual 6 for a file 2% larger. A picture that its blocks hardly compact (a
// photo's grain) gains nothing from it: level 2 makes it as small in two thirds of the time.
constexpr int PngLevel = 4, GrainyPngLevel = 2;

// The level for a picture whose blocks hold `stored` bytes for `raw` bytes of rows.
int pngLevelFor(uint64_t stored, uint64_t raw) {
    return stored * 2 > raw ? GrainyPngLevel : PngLevel;
}

// Why a background that VmFile::open refused was refused, read again from its first bytes.
Failure refusedBackground(const std::string& geosName) {
    dos::DosError error = dos::DosError::None;
    dos::File file = dos::File::open(geosName, dos::AccessRead, dos::Create::No, &error);
    if (!file.isOpen()) return sourceFailure(causeOfError(error, geosName, Side::Source));
    // The VM header's magic word and the position of its block table; the table header's
    // three entry counts.
    constexpr size_t MagicAt = geosfmt::VmHeaderOffset + 8, TableAt = geosfmt::VmHeaderOffset + 12;
    constexpr size_t CountsAt[] = {10, 12, 14};
    std::vector<uint8_t> head(geosfmt::VmDataStart);
    const long long got = file.read(head.data(), head.size());
    const long long size = file.size();
    if (got < 0 || size < 0) return sourceFailure(causeOfIoError(file.lastError()));
    head.resize(size_t(got));
    if (!geosfmt::hasGeosSignature(head)) return sourceFailure(Cause::NotBackground);
    if (head.size() < geosfmt::GeosHeader::FileTypeOffset + 2)
        return sourceFailure(Cause::Truncated);
    if (*dos::readU16le(head, geosfmt::GeosHeader::FileTypeOffset) != geosfmt::GeosFileTypeVmData)
        return sourceFailure(Cause::NotBackground);
    if (head.size() < geosfmt::VmDataStart) return sourceFailure(Cause::Truncated);
    if (*dos::readU16le(head, MagicAt) != geosfmt::VmMagic)
        return sourceFailure(Cause::NotBackground, "a GEOS file, but not VM data");
    const uint32_t tableAt = *dos::readU32le(head, TableAt);
    std::vector<uint8_t> table(geosfmt::VmTableHeaderSize);
    if (file.seek(tableAt, dos::Whence::Start) != (long long)tableAt ||
        file.read(table.data(), table.size()) != (long long)table.size())
        return sourceFailure(Cause::Truncated);
    uint64_t entries = 0;
    for (size_t at : CountsAt) entries += *dos::readU16le(table, at);
    if (tableAt + table.size() + entries * geosfmt::VmBlockEntrySize > uint64_t(size))
        return sourceFailure(Cause::Truncated);
    // Whole and well formed now: the first reading failed in the device.
    return sourceFailure(Cause::IoError);
}

// A block that the background names but cannot give.
Failure missingBlock(geosfmt::VmStatus status) {
    switch (status) {
        case geosfmt::VmStatus::BeyondEnd:
            return sourceFailure(Cause::Truncated);
        case geosfmt::VmStatus::NoMemory:
            return sourceFailure(Cause::NoMemory);
        case geosfmt::VmStatus::IoError:
            return sourceFailure(Cause::IoError);
        default:
            return sourceFailure(Cause::DamagedBackground, "it names a block it does not hold");
    }
}

Failure writeFailure(const dos::File& file) {
    return targetFailure(causeOfIoError(file.lastError()));
}

// The picture file being written, one unpacked bitmap row at a time.
class PictureEncoder {
  public:
    virtual ~PictureEncoder() = default;
    // Writes what comes before the rows; false when the file refuses it.
    [[nodiscard]] virtual bool begin() = 0;
    [[nodiscard]] virtual bool row(std::span<const uint8_t> bitmapRow) = 0;
    // Writes what is still held after the last row.
    [[nodiscard]] virtual bool end() = 0;
};

// One 1-bit plane, or four, run-length coded.
class PcxEncoder final : public PictureEncoder {
  public:
    PcxEncoder(dos::File& file, WriteBehind& behind, const geosfmt::BitmapHeader& picture,
               const Palette& palette, uint8_t monoXor)
        : file_(file),
          behind_(behind),
          picture_(picture),
          palette_(palette),
          monoXor_(monoXor),
          bytesPerLine_(uint16_t((size_t(picture.width) + 7) / 8)),
          writer_(out_, bytesPerLine_) {
        out_.reserve(OutputChunk + 8 * size_t(bytesPerLine_) + 16);
    }
    bool begin() override {
        PcxHeaderBytes header =
            makePcxHeader(picture_.width, picture_.height, picture_.colour(), palette_);
        return file_.write(header.data(), header.size()) == (long long)header.size();
    }
    bool row(std::span<const uint8_t> bitmapRow) override {
        bitmapRowToPcx(bitmapRow, picture_.colour(), bytesPerLine_, monoXor_, planes_, writer_);
        return out_.size() < OutputChunk || behind_.put(out_);
    }
    // A row whose long repeats were left out of its bytes (see PackBitsReader::readRow).
    bool row(std::span<const uint8_t> bitmapRow, const geosfmt::RowRepeats& repeats) {
        repeats_.clear();
        for (const geosfmt::RowRepeats::Repeat& r : repeats.list)
            repeats_.push_back(pictures::LineRepeat{r.start, r.length, r.value});
        bitmapRowToPcx(bitmapRow, picture_.colour(), bytesPerLine_, monoXor_, repeats_, planes_,
                       planeRepeats_, writer_);
        return out_.size() < OutputChunk || behind_.put(out_);
    }
    bool end() override {
        writer_.put(PcxRunWriter::Flush);
        return behind_.put(out_);
    }

  private:
    dos::File& file_;
    WriteBehind& behind_;
    geosfmt::BitmapHeader picture_;
    Palette palette_;
    uint8_t monoXor_;
    uint16_t bytesPerLine_;
    std::vector<uint8_t> out_;
    PcxRunWriter writer_;
    std::vector<uint8_t> planes_;
    std::vector<pictures::LineRepeat> repeats_, planeRepeats_;
};

// A monochrome bitmap row is the PNG's 1-bit grey row once XORed as the PCX's is (1 is
// white there too); a colour row already has the layout of a 4-bit indexed one.
class PngEncoder final : public PictureEncoder {
  public:
    PngEncoder(WriteBehind& behind, const geosfmt::BitmapHeader& picture, const Palette& palette,
               uint8_t monoXor, int level)
        : behind_(behind), picture_(picture), palette_(palette), monoXor_(monoXor), level_(level) {}
    bool begin() override {
        const pictures::PngKind kind =
            picture_.colour() ? pictures::PngKind::Indexed4 : pictures::PngKind::Grey1;
        pictures::ByteSink sink = [this](std::span<const uint8_t> bytes) {
            out_.insert(out_.end(), bytes.begin(), bytes.end());
            return out_.size() < OutputChunk || behind_.put(out_);
        };
        writer_ = pictures::PngWriter::start(std::move(sink), kind, picture_.width, picture_.height,
                                             palette_, level_);
        line_.resize(pictures::pngRowBytes(kind, picture_.width));
        return writer_.ok();
    }
    bool row(std::span<const uint8_t> bitmapRow) override {
        const size_t n = std::min(line_.size(), bitmapRow.size());
        for (size_t i = 0; i < n; ++i)
            line_[i] = picture_.colour() ? bitmapRow[i] : uint8_t(bitmapRow[i] ^ monoXor_);
        return writer_.writeRow(line_);
    }
    bool end() override { return writer_.finished() && behind_.put(out_); }
    // True when the PNG coder itself failed (not the file under it).
    bool coderFailed() const {
        return writer_.error() != pictures::PngWriteError::None &&
               writer_.error() != pictures::PngWriteError::WriteFailed;
    }

  private:
    WriteBehind& behind_;
    geosfmt::BitmapHeader picture_;
    Palette palette_;
    uint8_t monoXor_;
    int level_;
    pictures::PngWriter writer_;
    std::vector<uint8_t> out_;
    std::vector<uint8_t> line_;
};

// The rows of a background's chain of blocks, block after block: false at the end of the
// chain, with failure() empty, or where the chain is damaged, with failure() telling how.
class ChainRows final : public geosfmt::BitmapRowSource {
  public:
    // `block` is the chain's first block, read, at `handle`; `repeats` has long repeats of
    // the rows given apart (see PackBitsReader::readRow).
    ChainRows(geosfmt::VmFile& vm, geosfmt::VmHandle handle, std::vector<uint8_t> block,
              const geosfmt::BitmapBlock& located, bool compacted, bool repeats)
        : vm_(vm),
          handle_(handle),
          block_(std::move(block)),
          located_(located),
          reader_(compacted),
          repeats_(repeats),
          visited_(size_t(1) << 16, false) {
        entered_ = enter();
    }
    bool nextRow(std::span<uint8_t> row) override { return nextRowWithRepeats(row, unused_); }
    bool nextRowWithRepeats(std::span<uint8_t> row, geosfmt::RowRepeats& repeats) override {
        repeats.clear();
        if (!entered_) return false;
        while (line_ == located_.header.numLines) {
            if (located_.last()) return false;
            handle_ = located_.next;
            const geosfmt::VmStatus status = vm_.readBlock(handle_, block_);
            if (status != geosfmt::VmStatus::Ok) return fail(missingBlock(status));
            std::optional<geosfmt::BitmapBlock> located = geosfmt::parseBitmapBlock(block_, false);
            if (!located)
                return fail(
                    sourceFailure(Cause::DamagedBackground, "a block of its chain is no bitmap"));
            located_ = *located;
            if (!(entered_ = enter())) return false;
        }
        if (!(repeats_ ? reader_.readRow(row, repeats) : reader_.readRow(row)))
            return fail(sourceFailure(Cause::DamagedBackground, "a block ends before its rows"));
        ++line_;
        return true;
    }
    // Why the rows stopped before the end of the chain.
    const std::optional<Failure>& failure() const { return failure_; }

  private:
    bool fail(Failure f) {
        failure_ = std::move(f);
        entered_ = false;
        return false;
    }
    // Each block may be visited once: a chain that comes back to a block loops.
    bool enter() {
        if (visited_[handle_])
            return fail(sourceFailure(Cause::DamagedBackground, "its block chain loops"));
        visited_[handle_] = true;
        reader_.setSource(block_, located_.dataStart());
        line_ = 0;
        return true;
    }

    geosfmt::VmFile& vm_;
    geosfmt::VmHandle handle_;
    std::vector<uint8_t> block_;
    geosfmt::BitmapBlock located_;
    geosfmt::PackBitsReader reader_;
    bool repeats_;
    std::vector<bool> visited_;
    bool entered_ = false;
    uint32_t line_ = 0;  // the next row of the block
    std::optional<Failure> failure_;
    geosfmt::RowRepeats unused_;
};

Failure backgroundToPicture(const std::string& geosName, const std::string& targetName,
                            uint8_t monoXor, PictureFormat format) {
    std::optional<geosfmt::VmFile> vm = geosfmt::VmFile::open(geosName);
    if (!vm) return refusedBackground(geosName);

    std::vector<uint8_t> block;
    geosfmt::VmStatus status = vm->readBlock(vm->mapHandle(), block);
    if (status != geosfmt::VmStatus::Ok) return missingBlock(status);
    std::optional<geosfmt::BackgroundMap> map = geosfmt::BackgroundMap::parse(block);
    if (!map) return sourceFailure(Cause::NotBackground, "VM data without a picture");

    geosfmt::VmHandle handle = map->firstBlock;
    status = vm->readBlock(handle, block);
    if (status != geosfmt::VmStatus::Ok) return missingBlock(status);
    std::optional<geosfmt::BitmapBlock> located = geosfmt::parseBitmapBlock(block, true);
    if (!located) return sourceFailure(Cause::NotBackground, "VM data without a picture");
    const geosfmt::BitmapHeader picture = located->header.bitmap;
    // Neither a PCX header (its Xmax would be -1) nor a PNG one describes an empty picture.
    if (picture.width == 0 || picture.height == 0)
        return sourceFailure(Cause::DamagedBackground, "its picture has no pixels");
    const bool colour = picture.colour();

    Palette palette = TextModePalette;
    if (colour && located->header.paletteOffset != 0) {
        auto bytes = geosfmt::bitmapPalette(block, *located);
        if (!bytes)
            return sourceFailure(Cause::DamagedBackground, "its palette lies outside its block");
        std::copy(bytes->begin(), bytes->end(), palette.begin());
    }

    // The picture is written in one pass, so a pipe or a terminal can take it as it comes.
    dos::DosError error = dos::DosError::None;
    std::optional<PendingTarget> target =
        PendingTarget::reserve(targetName, PendingTarget::Streams::WriteInto, &error);
    if (!target) return targetFailure(causeOfError(error, targetName, Side::Target));
    dos::File& file = target->file();
    // The coded bytes are written on a thread of their own while the next rows are coded.
    WriteBehind behind(file);

    // The bytes the blocks store against the bytes of the rows.
    uint64_t stored = 0;
    for (const geosfmt::VmBlockEntry& e : vm->entries()) stored += e.blockSize;
    const uint64_t raw = uint64_t(picture.rowBytes()) * picture.height;

    std::optional<PcxEncoder> pcx;
    std::optional<PngEncoder> png;
    PictureEncoder* encoder = nullptr;
    if (format == PictureFormat::Png) {
        encoder = &png.emplace(behind, picture, palette, monoXor, pngLevelFor(stored, raw));
    } else
        encoder = &pcx.emplace(file, behind, picture, palette, monoXor);
    // Bytes handed over before a failure of the source were made before it: a write of
    // theirs that failed comes first, as it would have without the thread.
    auto drained = [&](Failure f) {
        if (!behind.finish()) return writeFailure(file);
        return f;
    };
    // A refusal of the PNG coder's own is no fault of the file.
    auto encoderFailure = [&] {
        const bool written = behind.finish();
        if (png && png->coderFailed() && written) return targetFailure(Cause::NoMemory);
        return writeFailure(file);
    };
    if (!encoder->begin()) return encoderFailure();

    ChainRows chain(*vm, handle, std::move(block), *located, picture.compacted(), pcx.has_value());
    // Decoding ahead costs a thread and a copy of every row: for a PCX it pays for large
    // pictures whose runs are short.
    std::optional<RowReadAhead> early;
    if (png || (raw <= 8 * stored && raw >= ReadAheadBytes))
        early.emplace(chain, picture.rowBytes(), UINT32_MAX);
    std::vector<uint8_t> own(early ? 0 : picture.rowBytes());
    std::span<const uint8_t> row = own;
    // A PCX codes the long repeats of a flat picture without their bytes; for a PNG the
    // chain gives none.
    geosfmt::RowRepeats repeats;
    repeats.reserveFor(picture.rowBytes());
    auto next = [&] {
        if (early) return early->nextRowView(row, repeats);
        return chain.nextRowWithRepeats(own, repeats);
    };
    uint32_t rowsRead = 0;
    while (next()) {
        // Rows beyond the height have no place in a PNG; the PCX has always taken them.
        const bool beyond = rowsRead++ >= picture.height;
        if (png && beyond) continue;
        if (!(pcx ? pcx->row(row, repeats) : encoder->row(row))) {
            if (early) early->end();
            return encoderFailure();
        }
    }
    if (early) early->end();
    if (chain.failure()) return drained(*chain.failure());
    // Fewer rows than the header's height would leave the picture short.
    if (rowsRead < picture.height)
        return drained(sourceFailure(Cause::DamagedBackground, "fewer rows than its height"));
    if (!encoder->end() || !behind.finish()) return encoderFailure();
    (void)vm->close();  // opened for reading: nothing is written to the background
    error = target->commit();
    if (error != dos::DosError::None)
        return targetFailure(causeOfError(error, targetName, Side::Target));
    return {};
}

}  // namespace

int convertBackgroundToPicture(const std::string& geosName, const std::string& targetName,
                               uint8_t monoXor, PictureFormat format, Failure* why) {
    Failure failure = backgroundToPicture(geosName, targetName, monoXor, format);
    if (why) *why = failure;
    return failure ? 1 : 0;
}

int convertBackgroundToPcx(const std::string& geosName, const std::string& pcxName, uint8_t monoXor,
                           Failure* why) {
    return convertBackgroundToPicture(geosName, pcxName, monoXor, PictureFormat::Pcx, why);
}

}  // namespace dorvane
