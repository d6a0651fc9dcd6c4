/*
 * Turns a PCX picture into a GEOS background: the header is parsed or refused with a reason, the
 * palette is settled, and rows are then decoded one by one for a background writer. Opening works
 * the same for a file and for bytes in memory, through two small input types that offer the same
 * calls. An 8-bit picture is scanned once for its colours and then started again, so the row calls
 * begin at the first row after a successful open. The conversion takes one of three routes: colour
 * reduction over RGBA rows, decoding on several threads, or decoding straight from the opened
 * picture. A failure travels back as a value naming its cause, which the public functions turn
 * into 0 or 1.
 */
#include "dorvane/pcx_to_background.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dorvane/background_file.h"
#include "dorvane/parallel_pcx_rows.h"
#include "dorvane/pcx.h"
#include "dorvane/pending_target.h"
#include "dorvane/processors.h"
#include "dos/bytes.h"
#include "dos/path.h"
#include "geosfmt/bitmap.h"
#include "geosfmt/vm_file.h"

namespace dorvane {

namespace {

// Beyond four workers, the caller's thread, which cuts the lines and lays the blocks, is the
// one waited for.
constexpr size_t MaxDecodingWorkers = 4;

// The 256-entry palette behind the data of an 8-bit picture: a byte 0x0C and 768 bytes.
constexpr uint8_t VgaPaletteMark = 0x0C;
constexpr size_t VgaPaletteSize = 1 + 768;

// A short read counts as a failure, so on true the whole of dst is filled.
bool readExactly(dos::File& file, long long at, uint8_t* dst, size_t n) {
    return file.seek(at, dos::Whence::Start) == at && file.read(dst, n) == (long long)n;
}

// The 16-entry palette of a remapped 8-bit picture, from its 256-entry palette.
Palette remappedPalette(const ColourRemap& remap, const uint8_t* vga) {
    // Slots that no value maps to stay zero, so a picture of fewer than 16 colours gets black in
    // the rest.
    Palette p{};
    // A negative entry marks a value without a slot. If entry[200] is 2, bytes 600 to 602 of the
    // 256-colour table go to bytes 6 to 8 of the palette.
    for (size_t v = 0; v < 256; ++v)
        if (remap.entry[v] >= 0)
            std::copy_n(vga + 3 * v, 3, p.begin() + 3 * size_t(remap.entry[v]));
    return p;
}

// A PCX file open for reading, as PcxPicture::open() reads it.
struct FileInput {
    // A reference, so copies of this input share one file and its position, and the file must
    // outlive them.
    dos::File& file;
    long long size;
    bool read(long long at, uint8_t* dst, size_t n) { return readExactly(file, at, dst, n); }
    // The run data, from the end of the header up to `end`.
    bool data(long long end, dos::BufferedReader& out) {
        // Reading the header or the palette, or an earlier pass, has moved the file position, so
        // each pass must seek back to the first run byte.
        if (file.seek(PcxHeaderSize, dos::Whence::Start) != (long long)PcxHeaderSize) return false;
        out = dos::BufferedReader(file, end - (long long)PcxHeaderSize);
        return true;
    }
};

// A PCX file held in memory.
struct BytesInput {
    std::span<const uint8_t> bytes;
    long long size;
    bool read(long long at, uint8_t* dst, size_t n) {
        // Checked before the copy because the span itself does no bounds checking.
        if (!dos::fits(bytes.size(), size_t(at), n)) return false;
        std::copy_n(bytes.begin() + at, n, dst);
        return true;
    }
    bool data(long long end, dos::BufferedReader& out) {
        // `end` must be at least 128, or the unsigned subtraction wraps. For an 8-bit picture
        // open() has made sure that header and palette both fit before it calls this.
        out = dos::BufferedReader(bytes.subspan(PcxHeaderSize, size_t(end) - PcxHeaderSize));
        return true;
    }
};

// A field of a header of at least 128 bytes.
uint16_t headerU16(std::span<const uint8_t> b, size_t at) {
    return dos::readU16le(b, at).value_or(0);
}

}  // namespace

// Works by elimination, so the order of the tests matters: each one relies on the earlier ones
// having passed, and the last return names the one reason left. The mark is tested before the
// length, so a short file of another format is reported as not PCX rather than as truncated.
Failure refusedPcxHeader(std::span<const uint8_t> header) {
    constexpr uint8_t PcxMark = 0x0A;
    if (header.empty() || header[pcxfield::Manufacturer] != PcxMark)
        return sourceFailure(Cause::NotPcx);
    if (header.size() < PcxHeaderSize) return sourceFailure(Cause::Truncated);
    uint16_t xMin = headerU16(header, pcxfield::XMin), xMax = headerU16(header, pcxfield::XMax);
    uint16_t yMin = headerU16(header, pcxfield::YMin), yMax = headerU16(header, pcxfield::YMax);
    if (xMax < xMin) return sourceFailure(Cause::DamagedPcx, "Xmax below Xmin");
    if (yMax < yMin) return sourceFailure(Cause::DamagedPcx, "Ymax below Ymin");
    // The bounds are inclusive: 0 to 65535 is 65536 pixels, one more than 16 bits hold. The
    // difference is computed as int and cannot be negative after the two tests above.
    if (xMax - xMin == 0xFFFF || yMax - yMin == 0xFFFF)
        return sourceFailure(Cause::TooLarge, "65536 pixels; a background has at most 65535");

    const unsigned bits = header[pcxfield::BitsPerPixel], planes = header[pcxfield::Planes];
    const std::string fewer = ": save it with 16 colours or fewer";
    if (planes == 0) return sourceFailure(Cause::DamagedPcx, "no planes");
    if (bits == 8 && planes == 4) return sourceFailure(Cause::PcxKind, "32-bit PCX" + fewer);
    if ((bits == 2 || bits == 4) && planes == 1)
        return sourceFailure(Cause::PcxKind,
                             std::to_string(bits) +
                                 "-bit PCX of packed pixels: save it with 16 colours or fewer as "
                                 "bit planes, or as a 256-colour PCX");
    // What passes is 1 bit in 1 to 4 planes, or 8 bits in 1 or 3 planes; zero planes were refused
    // above. A picture of 2 bits in 4 planes, for example, is refused here.
    if (!(bits == 1 && planes <= 4) && !(bits == 8 && (planes == 1 || planes == 3)))
        return sourceFailure(Cause::PcxKind, "PCX of " + std::to_string(bits) +
                                                 (bits == 1 ? " bit" : " bits") + " a pixel in " +
                                                 std::to_string(planes) +
                                                 (planes == 1 ? " plane" : " planes") + fewer);
    return sourceFailure(Cause::DamagedPcx, "bytes per line too few for its width");
}

// The point is looked for in the last part alone, so one in a directory name does not cut
// anything. A display name of C:\PICS.OLD\tree.v2.bgd gives TREE.V2, and a last part without a
// point is kept whole.
std::string backgroundLongName(const std::string& geosName) {
    const std::string name = dos::displayName(geosName);
    size_t start = name.find_last_of("\\/:");
    std::string base = start == std::string::npos ? name : name.substr(start + 1);
    size_t point = base.rfind('.');
    return dos::upperDos(point == std::string::npos ? base : base.substr(0, point));
}

// Shared by openBytes() and openFile(); In supplies size, read() and data(). On success the reader
// stands at the first row, whether or not a colour scan came before.
template <class In>
bool PcxPicture::open(In& in) {
    const long long fileSize = in.size;
    failure_ = {};
    auto fail = [this](Failure f) {
        failure_ = std::move(f);
        return false;
    };
    const Failure unreadable = sourceFailure(Cause::IoError);
    std::array<uint8_t, PcxHeaderSize> headerBytes{};
    // A file shorter than a header is read as far as it goes, so that the refusal can tell a
    // truncated PCX from some other file.
    const size_t headerSize = size_t(std::min<long long>(fileSize, (long long)PcxHeaderSize));
    if (fileSize < 0 || !in.read(0, headerBytes.data(), headerSize)) return fail(unreadable);
    std::optional<PcxLayout> layout =
        PcxLayout::parse(std::span<const uint8_t>(headerBytes.data(), headerSize));
    if (!layout)
        return fail(refusedPcxHeader(std::span<const uint8_t>(headerBytes.data(), headerSize)));
    layout_ = *layout;
    long long dataEnd = fileSize;
    palette_ = layout_.colourMap;
    remap_ = ColourRemap();

    if (layout_.kind == PcxKind::EightBit) {
        // The palette lies behind the data; a first pass over the rows finds which of its
        // entries the pixels use, in order of first use.
        const Failure noPalette =
            sourceFailure(Cause::Truncated, "no 256-colour palette at the end of its data");
        // The smallest file that passes has 128 + 769 = 897 bytes, which also keeps dataEnd from
        // falling before the end of the header.
        if (fileSize < (long long)(PcxHeaderSize + VgaPaletteSize)) return fail(noPalette);
        std::vector<uint8_t> vga(VgaPaletteSize);
        dataEnd = fileSize - (long long)VgaPaletteSize;
        if (!in.read(dataEnd, vga.data(), vga.size())) return fail(unreadable);
        if (vga[0] != VgaPaletteMark) return fail(noPalette);
        // Kept without the mark byte, so that value v has its colour at 3 * v; nextRgbaRow() hands
        // this table to the decoder.
        vga_.assign(vga.begin() + 1, vga.end());
        if (!in.data(dataEnd, source_)) return fail(unreadable);
        reader_.emplace(source_);
        // The scan stops at the row where the colours become too many. The map may then be
        // incomplete, which does no harm because nextRow() refuses to work once reduce_ is set.
        for (uint32_t y = 0; y < layout_.height && !reduce_; ++y) {
            switch (collectPcxColours(*reader_, layout_, scan_, remap_)) {
                case ColourScan::Ok:
                    break;
                case ColourScan::DataEnds:
                    // The decoder reports a failed read and the end of the data alike; the source
                    // is asked which of the two it was.
                    return fail(source_.readError() ? unreadable : sourceFailure(Cause::Truncated));
                case ColourScan::TooManyColours:
                    reduce_ = true;  // more than 16 colours: the rows go through reduction
                    break;
            }
        }
        palette_ = remappedPalette(remap_, vga.data() + 1);
    }
    reduce_ = reduce_ || layout_.kind == PcxKind::TrueColour;
    dataEnd_ = dataEnd;
    // Needs dataEnd_, set just above. It undoes the colour scan of an 8-bit picture, and for the
    // other kinds it creates the reader for the first time.
    if (!rewindFrom(in)) return fail(unreadable);
    return true;
}

template <class In>
bool PcxPicture::rewindFrom(In& in) {
    if (!in.data(dataEnd_, source_)) return false;
    // The run reader draws on source_, so it is made afresh whenever source_ is replaced; no
    // decoding state of the earlier pass survives.
    reader_.emplace(source_);
    return true;
}

bool PcxPicture::openBytes(std::span<const uint8_t> pcx) {
    BytesInput in{pcx, (long long)pcx.size()};
    if (!open(in)) return false;
    // The closure keeps its own copy of the input, but that copy is only a view of the caller's
    // bytes. It also holds `this`, which would dangle if the picture were moved.
    rewind_ = [this, in]() mutable { return rewindFrom(in); };
    return true;
}

bool PcxPicture::openFile(dos::File& pcx) {
    FileInput in{pcx, pcx.size()};
    if (!open(in)) return false;
    // The copied input still refers to the caller's file, which must stay open for as long as rows
    // are read or rewind() is called.
    rewind_ = [this, in]() mutable { return rewindFrom(in); };
    return true;
}

bool PcxPicture::nextRow(std::span<uint8_t> row) {
    // False also before a successful open and for a picture that needs reduction, not just at the
    // end of the data.
    return reader_ && !reduce_ && pcxRowToBitmap(*reader_, layout_, monoXor_, &remap_, scan_, row);
}

bool PcxPicture::nextRowWithRepeats(std::span<uint8_t> row, geosfmt::RowRepeats& repeats) {
    // Cleared before anything can fail, so a false return leaves no repeats of the previous row
    // behind.
    repeats.clear();
    if (!reader_ || reduce_ ||
        !pcxRowToBitmap(*reader_, layout_, monoXor_, &remap_, scan_, row, runs_))
        return false;
    for (const pictures::LineRepeat& r : runs_) repeats.add(r.start, r.length, r.value);
    return true;
}

bool PcxPicture::rewind() {
    // Before a successful open the function is empty, and the answer is false.
    return rewind_ && rewind_();
}

bool PcxPicture::nextRgbaRow(std::span<uint8_t> rgba) {
    // Does not look at reduce_: a picture of few colours can be read as RGBA too, which the
    // monochrome choice relies on.
    return reader_ && pcxRowToRgba(*reader_, layout_, vga_, scan_, rgba);
}

// The picture is its own row source here, so it must be open, at its first row and not in need of
// reduction, or its first row fails.
bool encodeBackground(PcxPicture& picture, geosfmt::VmFile& vm) {
    const PcxLayout& layout = picture.layout();
    return geosfmt::writeBackgroundBitmap(vm, layout.width, layout.height, layout.colour(),
                                          picture.palette(), picture);
}

namespace {

// A PCX picture's rows as RGBA for the colour reduction.
class PcxRgbaRows final : public RgbaRows {
  public:
    PcxRgbaRows(PcxPicture& picture, dos::File& file) : picture_(picture), file_(file) {}
    uint32_t width() const override { return picture_.layout().width; }
    uint32_t height() const override { return picture_.layout().height; }
    bool restart() override { return picture_.rewind(); }
    bool readRow(std::span<uint8_t> rgba) override { return picture_.nextRgbaRow(rgba); }
    // A row call answers only true or false, so the cause is worked out afterwards: with no error
    // on the file, the data must have ended early.
    Failure failure() const override {
        if (file_.lastError() != dos::DosError::None) return sourceFailure(Cause::IoError);
        return sourceFailure(Cause::Truncated);
    }

  private:
    PcxPicture& picture_;
    dos::File& file_;
};

Failure pcxToBackground(const std::string& pcxName, const std::string& geosName, uint8_t monoXor,
                        const ReductionChoice& choice, DecodingThreads threads) {
    dos::DosError error = dos::DosError::None;
    dos::File pcx = dos::File::open(pcxName, dos::AccessRead, dos::Create::No, &error);
    if (!pcx.isOpen()) return sourceFailure(causeOfError(error, pcxName, Side::Source));
    PcxPicture picture(monoXor);
    if (!picture.openFile(pcx)) return picture.failure();
    Failure failure;
    if (picture.needsReduction() || choice.mono) {
        PcxRgbaRows rows(picture, pcx);
        failure = reduceToBackground(rows, geosName, monoXor, choice);
    } else {
        const PcxLayout& layout = picture.layout();
        std::optional<ParallelPcxRows> parallel;
        // Captures `parallel` by reference because it is filled, or emptied again, further down;
        // the writer calls this after that is settled.
        auto rowFailure = [&pcx, &parallel] {
            if (pcx.lastError() != dos::DosError::None || (parallel && parallel->readFailed()))
                return sourceFailure(Cause::IoError);
            return sourceFailure(Cause::Truncated);
        };
        // Widened before multiplying, since the scan lines of a large picture can pass 4 GB.
        const uint64_t planeBytes = uint64_t(layout.scanLineBytes()) * layout.height;
        const uint64_t dataBytes = uint64_t(std::max<long long>(pcx.size(), 0));
        // Compares the unpacked size with the whole file: 8 MB of scan lines count as short runs
        // from a file of 1 MB upwards, and as long runs below that.
        const bool shortRuns = planeBytes <= 8 * dataBytes;
        const size_t workers = threads.workers == DecodingThreads::Automatic
                                   ? workerThreads(MaxDecodingWorkers)
                                   : threads.workers;
        // With no workers, as when the caller asks for 0, everything is decoded through `picture`
        // instead.
        if (shortRuns && planeBytes >= threads.fromBytes && workers > 0) {
            parallel.emplace(pcx, PcxHeaderSize, picture.dataEnd(), layout, monoXor,
                             &picture.remap(), workers, threads.stretch);
            if (!parallel->ready()) parallel.reset();  // no memory or threads: read here
        }
        if (parallel) {
            failure = writeBackgroundFile(geosName, layout.width, layout.height, layout.colour(),
                                          picture.palette(), *parallel, rowFailure);
        } else {
            // Decoding ahead costs a thread and a copy of every row: it pays for large
            // pictures whose runs are short (below 16 MB of planes, starting the thread
            // costs more).
            const RowsAhead ahead =
                shortRuns && planeBytes >= (uint64_t(16) << 20) ? RowsAhead::Yes : RowsAhead::No;
            // With the default limits a picture large enough to decode ahead gets here only when
            // there are no workers or they could not be set up, since 16 MB lies well above the 2
            // MB at which workers are tried.
            failure = writeBackgroundFile(geosName, layout.width, layout.height, layout.colour(),
                                          picture.palette(), picture, rowFailure, ahead);
        }
    }
    if (!failure) (void)pcx.close();  // only read from
    return failure;
}

}  // namespace

int convertPcxToBackground(const std::string& pcxName, const std::string& geosName, uint8_t monoXor,
                           const ReductionChoice& choice, Failure* why, DecodingThreads threads) {
    Failure failure = pcxToBackground(pcxName, geosName, monoXor, choice, threads);
    // Written on success as well, so a cause left in `why` by an earlier call is cleared.
    if (why) *why = failure;
    return failure ? 1 : 0;
}

int convertPcxToBackground(const std::string& pcxName, const std::string& geosName, uint8_t monoXor,
                           const ReductionChoice& choice, Failure* why) {
    return convertPcxToBackground(pcxName, geosName, monoXor, choice, why, DecodingThreads{});
}

int convertPcxToBackground(const std::string& pcxName, const std::string& geosName, uint8_t monoXor,
                           Failure* why) {
    return convertPcxToBackground(pcxName, geosName, monoXor, ReductionChoice{}, why);
}

}  // namespace dorvane
