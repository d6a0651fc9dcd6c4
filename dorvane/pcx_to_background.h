// PCX picture to a new GEOS background.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dorvane/failure.h"
#include "dorvane/pcx.h"
#include "dorvane/reduced_background.h"
#include "dos/buffered_file.h"
#include "dos/file.h"
#include "geosfmt/bitmap.h"
#include "geosfmt/vm_file.h"

namespace dorvane {

// A PCX picture opened for conversion: its layout and the palette its background gets,
// and its rows as background rows, decoded one at a time. An 8-bit picture's data is read
// twice, first to find the colours it uses. A 24-bit picture, or an 8-bit one of more than
// 16 colours, needs reducing: its rows are then had as RGBA, from the first again after
// rewind(). Not movable: the row decoder reads from it.
class PcxPicture final : public geosfmt::BitmapRowSource {
  public:
    // Monochrome rows are XORed with monoXor.
    explicit PcxPicture(uint8_t monoXor) : monoXor_(monoXor) {}
    PcxPicture(const PcxPicture&) = delete;
    PcxPicture& operator=(const PcxPicture&) = delete;

    // Takes a whole PCX file held in memory, which must outlive the decoding. False when
    // it is not a picture this converter takes (or its 8-bit data ends early); failure()
    // then says why.
    [[nodiscard]] bool openBytes(std::span<const uint8_t> pcx);
    // The same for an open file, read from its start in 64 KB pieces; also false when a
    // seek or read fails.
    [[nodiscard]] bool openFile(dos::File& pcx);
    // Why the last open() failed (a source failure); no cause after a successful one.
    const Failure& failure() const { return failure_; }

    const PcxLayout& layout() const { return layout_; }
    const Palette& palette() const { return palette_; }
    // The next row, top to bottom; false when the data ends first.
    [[nodiscard]] bool nextRow(std::span<uint8_t> row) override;
    // A monochrome row's long runs come as repeats.
    [[nodiscard]] bool nextRowWithRepeats(std::span<uint8_t> row,
                                          geosfmt::RowRepeats& repeats) override;

    // True when its colours must be reduced to make a background; nextRow() then gives
    // nothing, and the rows come from nextRgbaRow().
    bool needsReduction() const { return reduce_; }
    // Where the run data ends (it starts after the header), and the map of an 8-bit
    // picture's values onto its palette.
    long long dataEnd() const { return dataEnd_; }
    const ColourRemap& remap() const { return remap_; }
    // Back to the first row, for another pass over the data; false when that fails.
    [[nodiscard]] bool rewind();
    // The next row as 8-bit RGBA (4 bytes a pixel); false when the data ends first.
    [[nodiscard]] bool nextRgbaRow(std::span<uint8_t> rgba);

  private:
    template <class In>
    bool open(In& in);
    template <class In>
    bool rewindFrom(In& in);

    uint8_t monoXor_;
    PcxLayout layout_{};
    Palette palette_{};
    ColourRemap remap_;
    std::vector<uint8_t> scan_;
    std::vector<pictures::LineRepeat> runs_;
    dos::BufferedReader source_;
    std::optional<PcxRunReader> reader_;
    Failure failure_;
    bool reduce_ = false;
    std::vector<uint8_t> vga_;      // an 8-bit picture's 256 colours
    long long dataEnd_ = 0;         // where the run data ends
    std::function<bool()> rewind_;  // starts the run data again, from the file or bytes
};

// Writes an opened picture as the bitmap of the background being written in `vm` (its
// header and closing are the caller's); false when a row or the file fails.
[[nodiscard]] bool encodeBackground(PcxPicture& picture, geosfmt::VmFile& vm);

// Converts the PCX file `pcxName` into a new background `geosName` (token "BKGD", long
// name from the base name of geosName), its rows PackBits-compacted in blocks of about
// 4 KB. Monochrome pictures are XORed with monoXor; 2 to 4 one-bit planes and 8-bit
// pictures of at most 16 colours become 16-colour backgrounds; others are reduced.
// Written as a new file beside the target and put in place only when complete; a target
// that is not a regular file is refused (a background needs seeks). Returns 0 or 1, with
// the cause of a failure in `why` when given.
int convertPcxToBackground(const std::string& pcxName, const std::string& geosName, uint8_t monoXor,
                           Failure* why = nullptr);
// The same, where a 24-bit picture or an 8-bit one of more than 16 colours is reduced as
// `choice` says (see reduceToBackground); with choice.mono any picture is so made
// monochrome.
int convertPcxToBackground(const std::string& pcxName, const std::string& geosName, uint8_t monoXor,
                           const ReductionChoice& choice, Failure* why = nullptr);

// A picture of at least `fromBytes` of scan lines, whose run data is at least an eighth of
// that (short runs, as a photo's), is decoded and packed on `workers` threads besides the
// caller's (Automatic: one fewer than the processors, at most four; none with one
// processor), its run data read in stretches of `stretch` bytes; other pictures on the
// caller's thread. The background is the same either way.
struct DecodingThreads {
    static constexpr size_t Automatic = SIZE_MAX;
    size_t workers = Automatic;
    uint64_t fromBytes = uint64_t(2) << 20;
    size_t stretch = size_t(128) << 10;
};
int convertPcxToBackground(const std::string& pcxName, const std::string& geosName, uint8_t monoXor,
                           const ReductionChoice& choice, Failure* why, DecodingThreads threads);

// Why PcxLayout::parse() refuses a header (all of the file when it is shorter than a
// header), as a source failure: not a PCX file (its first byte is not 0x0A), a truncated
// file, a header that contradicts itself, or a kind of PCX the converter does not take,
// with what to save the picture as instead.
Failure refusedPcxHeader(std::span<const uint8_t> header);

// The long name a background gets from its DOS name: the part after the last "\", "/" or
// drive colon, up to the last point of that part, upper-cased as DOS does.
std::string backgroundLongName(const std::string& geosName);

}  // namespace dorvane
