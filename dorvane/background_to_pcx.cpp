#include "dorvane/background_to_pcx.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "dorvane/hand_off.h"
#include "dorvane/ordered_pool.h"
#include "dorvane/pcx.h"
#include "dorvane/pending_target.h"
#include "dorvane/row_read_ahead.h"
#include "dorvane/write_behind.h"
#include "dos/bytes.h"
#include "dos/memory.h"
#include "geosfmt/bitmap.h"
#include "geosfmt/geos_header.h"
#include "geosfmt/pack_bits.h"
#include "geosfmt/vm_file.h"
#include "pictures/png_writer.h"

namespace dorvane {

namespace {

// PCX data is collected in memory and written in pieces of about this size.
constexpr size_t OutputChunk = size_t(1) << 16;

// A PCX is coded on at most this many threads besides the caller's.
constexpr size_t MaxWorkers = 4;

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

// Bitmap rows coded as PCX data, into bytes the caller takes. Runs never cross a plane
// line, so the code of a stretch of rows does not depend on the rows before it.
class PcxRowCoder {
  public:
    PcxRowCoder(const geosfmt::BitmapHeader& picture, uint8_t monoXor)
        : colour_(picture.colour()),
          monoXor_(monoXor),
          bytesPerLine_(uint16_t((size_t(picture.width) + 7) / 8)),
          writer_(out_, bytesPerLine_) {}
    // A row whose long repeats were left out of its bytes (see PackBitsReader::readRow).
    void row(std::span<const uint8_t> bitmapRow, const geosfmt::RowRepeats& repeats) {
        repeats_.clear();
        for (const geosfmt::RowRepeats::Repeat& r : repeats.list)
            repeats_.push_back(pictures::LineRepeat{r.start, r.length, r.value});
        bitmapRowToPcx(bitmapRow, colour_, bytesPerLine_, monoXor_, repeats_, planes_,
                       planeRepeats_, writer_);
    }
    // Writes out the last row's pending run.
    void flush() { writer_.put(PcxRunWriter::Flush); }
    // The code so far; the caller may take it away (the coder goes on into the vector).
    std::vector<uint8_t>& out() { return out_; }

  private:
    bool colour_;
    uint8_t monoXor_;
    uint16_t bytesPerLine_;
    std::vector<uint8_t> out_;
    PcxRunWriter writer_;
    std::vector<uint8_t> planes_;
    std::vector<pictures::LineRepeat> repeats_, planeRepeats_;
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
          coder_(picture, monoXor) {
        coder_.out().reserve(OutputChunk + 8 * ((size_t(picture.width) + 7) / 8) + 16);
    }
    bool begin() override {
        PcxHeaderBytes header =
            makePcxHeader(picture_.width, picture_.height, picture_.colour(), palette_);
        return file_.write(header.data(), header.size()) == (long long)header.size();
    }
    bool row(std::span<const uint8_t> bitmapRow) override {
        return row(bitmapRow, geosfmt::RowRepeats{});
    }
    bool row(std::span<const uint8_t> bitmapRow, const geosfmt::RowRepeats& repeats) {
        coder_.row(bitmapRow, repeats);
        return coder_.out().size() < OutputChunk || behind_.put(coder_.out());
    }
    bool end() override {
        coder_.flush();
        return behind_.put(coder_.out());
    }

  private:
    dos::File& file_;
    WriteBehind& behind_;
    geosfmt::BitmapHeader picture_;
    Palette palette_;
    PcxRowCoder coder_;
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

// Bytes of the background read in one go, holding one block or several.
struct BlockWindow {
    std::vector<uint8_t> bytes;
    uint64_t at = 0;  // the file position of bytes[0]
    size_t got = 0;   // bytes read into it
    bool holds(uint64_t position, size_t size) const {
        return position >= at && position - at <= got && size <= got - size_t(position - at);
    }
};

// The background's bytes read in file order on a thread of their own, window after window
// from a position on. The windows overlap by the largest block, so that a block that
// starts in a window's first Step bytes lies wholly in it.
class WindowsAhead {
  public:
    static constexpr size_t Step = size_t(1) << 17, Overlap = size_t(1) << 16;

    // The VM file is the reading thread's until end().
    WindowsAhead(geosfmt::VmFile& vm, uint64_t from) : vm_(vm), from_(from) {
        // Every buffer is had before the threads work: memory given back while they do
        // interrupts them all (the mappings of each are brought up to date).
        for (Slot& slot : handOff_.slots()) (void)dos::tryResize(slot.window.bytes, Step + Overlap);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::exception&) {  // no memory or no thread: the caller reads
            handOff_.finish();
        }
    }
    ~WindowsAhead() { end(); }
    WindowsAhead(const WindowsAhead&) = delete;
    WindowsAhead& operator=(const WindowsAhead&) = delete;

    enum class Got { Window, Failed, Passed };
    // The window that holds `size` bytes at `position`, swapped into `into` (Window); the
    // reason when it could not be read (Failed, with `status`); Passed when the windows
    // have gone past the position or ended before it.
    Got take(uint64_t position, size_t size, BlockWindow& into, geosfmt::VmStatus& status) {
        for (;;) {
            if (!current_ && (current_ = handOff_.ready()) == nullptr) return Got::Passed;
            Slot& slot = *current_;
            if (slot.status != geosfmt::VmStatus::Ok) {
                status = slot.status;
                return Got::Failed;
            }
            if (slot.window.holds(position, size)) {
                into.bytes.swap(slot.window.bytes);
                into.at = slot.window.at;
                into.got = slot.window.got;
                release();
                return Got::Window;
            }
            if (position <= slot.window.at) return Got::Passed;
            release();  // a window the chain skips
        }
    }
    // Stops reading; the VM file is the caller's again.
    void end() {
        handOff_.stop();
        if (thread_.joinable()) thread_.join();
    }

  private:
    struct Slot {
        BlockWindow window;
        geosfmt::VmStatus status = geosfmt::VmStatus::Ok;
    };

    void release() {
        current_ = nullptr;
        handOff_.release();
    }
    void run() {
        const uint64_t size = vm_.openedSize();
        for (uint64_t at = from_; at < size; at += Step) {
            Slot* slot = handOff_.free();
            if (!slot) break;
            const size_t want = size_t(std::min<uint64_t>(Step + Overlap, size - at));
            slot->window.at = at;
            slot->window.got = 0;
            slot->status = geosfmt::VmStatus::Ok;
            if (slot->window.bytes.size() < want && !dos::tryResize(slot->window.bytes, want)) {
                slot->status = geosfmt::VmStatus::NoMemory;
            } else {
                const long long got =
                    vm_.readBytes(at, std::span<uint8_t>(slot->window.bytes.data(), want));
                if (got < 0)
                    slot->status = geosfmt::VmStatus::IoError;
                else
                    slot->window.got = size_t(got);
            }
            const bool last = slot->status != geosfmt::VmStatus::Ok || slot->window.got < want;
            handOff_.publish();
            if (last) break;  // a failure, or the file has shrunk since it was opened
        }
        handOff_.finish();
    }

    geosfmt::VmFile& vm_;
    uint64_t from_;
    HandOff<Slot, 4> handOff_;
    Slot* current_ = nullptr;  // the window being looked at
    std::thread thread_;
};

// The blocks of a background's chain, one after the other, read a window of the file at a
// time so that blocks laid out in order cost one read for many.
class ChainBlocks {
  public:
    ChainBlocks(geosfmt::VmFile& vm, geosfmt::VmHandle first)
        : vm_(vm), handle_(first), visited_(size_t(1) << 16, false) {}

    enum class Took { Block, Outside, End };
    // The next block, found in `window` or read into it, at `bytes`, where `located` finds
    // its fields. With `mayRead` false a block outside the window is not read (Outside) and
    // stays the next one. End at the end of the chain, or where it is damaged, with
    // failure() telling how.
    Took take(BlockWindow& window, bool mayRead, std::span<const uint8_t>& bytes,
              geosfmt::BitmapBlock& located) {
        if (failure_ || ended_) return Took::End;
        if (started_ && !pending_) {
            if (located_.last()) {
                ended_ = true;
                return Took::End;
            }
            handle_ = located_.next;
        }
        pending_ = true;
        uint64_t position = 0;
        size_t size = 0;
        const geosfmt::VmStatus status = vm_.locateBlock(handle_, position, size);
        if (status != geosfmt::VmStatus::Ok) return fail(missingBlock(status));
        if (!window.holds(position, size)) {
            if (!mayRead) return Took::Outside;
            if (!read(window, position, size)) return Took::End;
        }
        bytes = std::span<const uint8_t>(window.bytes.data() + (position - window.at), size);
        std::optional<geosfmt::BitmapBlock> found = geosfmt::parseBitmapBlock(bytes, !started_);
        if (!found)
            return fail(
                sourceFailure(Cause::DamagedBackground, "a block of its chain is no bitmap"));
        // Each block may be visited once: a chain that comes back to a block loops.
        if (visited_[handle_])
            return fail(sourceFailure(Cause::DamagedBackground, "its block chain loops"));
        visited_[handle_] = true;
        started_ = true;
        pending_ = false;
        located_ = *found;
        located = located_;
        return Took::Block;
    }
    const std::optional<Failure>& failure() const { return failure_; }
    // From the first block on, the file is read ahead in order on a thread of its own, for
    // as long as the chain follows the file's order.
    void readAhead() {
        uint64_t position = 0;
        size_t size = 0;
        if (!started_ && vm_.locateBlock(handle_, position, size) == geosfmt::VmStatus::Ok)
            ahead_.emplace(vm_, position);
    }
    // Ends reading ahead; the VM file is the caller's again.
    void end() {
        if (ahead_) ahead_->end();
    }

  private:
    // A window is read at each block it does not hold: of 64 KB, growing to 256 KB while
    // the blocks lie in file order.
    static constexpr size_t SmallWindow = size_t(1) << 16, LargeWindow = size_t(1) << 18;

    bool read(BlockWindow& window, uint64_t position, size_t size) {
        if (ahead_) {
            geosfmt::VmStatus failed = geosfmt::VmStatus::Ok;
            switch (ahead_->take(position, size, window, failed)) {
                case WindowsAhead::Got::Window:
                    return true;
                case WindowsAhead::Got::Failed:
                    fail(missingBlock(failed));
                    return false;
                case WindowsAhead::Got::Passed:  // out of file order: read as it comes
                    ahead_.reset();
                    break;
            }
        }
        windowBytes_ = position == lastEnd_ ? std::min(2 * windowBytes_, LargeWindow) : SmallWindow;
        const uint64_t left = vm_.openedSize() > position ? vm_.openedSize() - position : 0;
        const size_t want = std::max(size, size_t(std::min<uint64_t>(windowBytes_, left)));
        window.got = 0;
        geosfmt::VmStatus status = geosfmt::VmStatus::Ok;
        if (window.bytes.size() < want && !dos::tryResize(window.bytes, want)) {
            status = geosfmt::VmStatus::NoMemory;
        } else {
            const long long got =
                vm_.readBytes(position, std::span<uint8_t>(window.bytes.data(), want));
            if (got < 0) {
                status = geosfmt::VmStatus::IoError;
            } else {
                window.at = position;
                window.got = size_t(got);
                lastEnd_ = position + window.got;
                // Fewer bytes than the block's: the file has shrunk since it was opened.
                if (window.got < size) status = geosfmt::VmStatus::BeyondEnd;
            }
        }
        if (status == geosfmt::VmStatus::Ok) return true;
        fail(missingBlock(status));
        return false;
    }
    Took fail(Failure f) {
        failure_ = std::move(f);
        return Took::End;
    }

    geosfmt::VmFile& vm_;
    geosfmt::VmHandle handle_;  // of the next block, once pending_
    geosfmt::BitmapBlock located_;
    std::vector<bool> visited_;
    bool started_ = false, ended_ = false;
    bool pending_ = false;  // handle_ is the next block, not taken yet
    size_t windowBytes_ = SmallWindow;
    uint64_t lastEnd_ = UINT64_MAX;  // the end of the last window read
    std::optional<Failure> failure_;
    std::optional<WindowsAhead> ahead_;
};

// Why the rows of a block stopped before its line count.
Failure shortBlock() {
    return sourceFailure(Cause::DamagedBackground, "a block ends before its rows");
}

// The rows of a background's chain of blocks, block after block: false at the end of the
// chain, with failure() empty, or where the chain is damaged, with failure() telling how.
class ChainRows final : public geosfmt::BitmapRowSource {
  public:
    // `repeats` has long repeats of the rows given apart (see PackBitsReader::readRow).
    ChainRows(ChainBlocks& blocks, bool compacted, bool repeats)
        : blocks_(blocks), reader_(compacted), repeats_(repeats) {}
    bool nextRow(std::span<uint8_t> row) override { return nextRowWithRepeats(row, unused_); }
    bool nextRowWithRepeats(std::span<uint8_t> row, geosfmt::RowRepeats& repeats) override {
        repeats.clear();
        if (failure_) return false;
        while (!entered_ || line_ == located_.header.numLines) {
            std::span<const uint8_t> bytes;
            if (blocks_.take(window_, true, bytes, located_) != ChainBlocks::Took::Block) {
                failure_ = blocks_.failure();
                return false;
            }
            entered_ = true;
            reader_.setSource(bytes, located_.dataStart());
            line_ = 0;
        }
        if (!(repeats_ ? reader_.readRow(row, repeats) : reader_.readRow(row))) {
            failure_ = shortBlock();
            return false;
        }
        ++line_;
        return true;
    }
    // Why the rows stopped before the end of the chain.
    const std::optional<Failure>& failure() const { return failure_; }

  private:
    ChainBlocks& blocks_;
    BlockWindow window_;
    geosfmt::BitmapBlock located_;
    geosfmt::PackBitsReader reader_;
    bool repeats_;
    bool entered_ = false;
    uint32_t line_ = 0;  // the next row of the block
    std::optional<Failure> failure_;
    geosfmt::RowRepeats unused_;
};

// A stretch of the chain's blocks, decoded and coded as PCX on a worker.
struct CodingJob {
    BlockWindow window;  // read by the caller
    struct Block {
        size_t offset;  // in the window
        size_t size;
        geosfmt::BitmapBlock located;
    };
    std::vector<Block> blocks;
    std::optional<Failure> chainEnd;        // why the chain stopped after these blocks
    geosfmt::PackBitsReader::Run startRun;  // the run the reader starts with
    // Worked:
    std::vector<uint8_t> code;
    uint32_t rows = 0;
    bool blockShort = false;  // a block ended before its rows
    geosfmt::PackBitsReader::Run endRun;
};

// What each worker codes with.
struct CodingScratch {
    CodingScratch(const geosfmt::BitmapHeader& picture, uint8_t monoXor)
        : row(picture.rowBytes()), reader(picture.compacted()), coder(picture, monoXor) {
        repeats.reserveFor(picture.rowBytes());
    }
    std::vector<uint8_t> row;
    geosfmt::RowRepeats repeats;
    geosfmt::PackBitsReader reader;
    PcxRowCoder coder;
};

// Decodes the job's blocks from its start run on and codes their rows.
void codeJob(CodingJob& job, CodingScratch& s) {
    job.rows = 0;
    job.blockShort = false;
    s.reader.reset();
    s.reader.setRun(job.startRun);
    // The code goes straight into the job's own buffer, lent to the coder.
    job.code.clear();
    job.code.swap(s.coder.out());
    for (size_t b = 0; b < job.blocks.size() && !job.blockShort; ++b) {
        const geosfmt::BitmapBlock& located = job.blocks[b].located;
        s.reader.setSource(std::span<const uint8_t>(job.window.bytes.data() + job.blocks[b].offset,
                                                    job.blocks[b].size),
                           located.dataStart());
        for (uint32_t line = 0; line < located.header.numLines; ++line) {
            if (!s.reader.readRow(s.row, s.repeats)) {
                job.blockShort = true;
                break;
            }
            s.coder.row(s.row, s.repeats);
            ++job.rows;
        }
    }
    job.endRun = s.reader.run();
    s.coder.flush();
    job.code.swap(s.coder.out());
}

// A job takes the blocks of one window of the file, at most this many.
constexpr size_t JobBlocks = 1024;

// The workers that code a chain's blocks, with their scratch space and their jobs.
struct ChainCoding {
    ChainCoding(const geosfmt::BitmapHeader& picture, uint8_t monoXor, size_t workers)
        : scratch(makeScratch(picture, monoXor, workers)),
          pool(workers, workers + 2,
               [this](CodingJob& job, size_t w) { codeJob(job, scratch[w]); }) {}
    static std::vector<CodingScratch> makeScratch(const geosfmt::BitmapHeader& picture,
                                                  uint8_t monoXor, size_t workers) {
        std::vector<CodingScratch> s;
        s.reserve(workers + 1);
        for (size_t i = 0; i <= workers; ++i) s.emplace_back(picture, monoXor);
        return s;
    }
    std::vector<CodingScratch> scratch;
    OrderedPool<CodingJob> pool;  // last: its workers use the scratch space
};

// Codes the rows of the chain to PCX on the threads of `coding` and writes the code to
// `file` in order; counts the rows into `rowsRead`. Gives the failure of the chain or of a
// write (then true in `writeFailed`), or none.
std::optional<Failure> codeChainInParallel(ChainBlocks& blocks, ChainCoding& coding,
                                           dos::File& file, uint32_t& rowsRead, bool& writeFailed) {
    OrderedPool<CodingJob>& pool = coding.pool;
    // Room for a window and for its code (twice the window: a flat picture's PCX runs take
    // more bytes than its PackBits); the rest is had as it is needed.
    for (CodingJob& job : pool.jobs()) {
        (void)dos::tryResize(job.window.bytes, WindowsAhead::Step + WindowsAhead::Overlap);
        try {
            job.code.reserve(2 * (WindowsAhead::Step + WindowsAhead::Overlap));
        } catch (const std::exception&) {
        }
    }
    // The last one is the caller's, for a job coded again with a run carried into it.
    CodingScratch& own = coding.scratch.back();
    bool chainDone = false;
    auto fill = [&](CodingJob& job) {
        job.blocks.clear();
        job.chainEnd.reset();
        job.startRun = {};
        while (job.blocks.size() < JobBlocks) {
            std::span<const uint8_t> block;
            geosfmt::BitmapBlock located;
            const ChainBlocks::Took took =
                blocks.take(job.window, job.blocks.empty(), block, located);
            if (took == ChainBlocks::Took::Outside) break;
            if (took == ChainBlocks::Took::End) {
                chainDone = true;
                job.chainEnd = blocks.failure();
                break;
            }
            job.blocks.push_back(CodingJob::Block{size_t(block.data() - job.window.bytes.data()),
                                                  block.size(), located});
        }
    };
    geosfmt::PackBitsReader::Run carried;  // the run the last job left open
    for (;;) {
        for (CodingJob* job; !chainDone && (job = pool.free()) != nullptr;) {
            fill(*job);
            pool.submit();
        }
        CodingJob* job = pool.next();
        if (!job) return {};
        // A run open at the end of a block carries on into the next one: a job after one
        // is coded again from that run (our own backgrounds never leave one open).
        if (carried.open()) {
            job->startRun = carried;
            codeJob(*job, own);
        }
        carried = job->endRun;
        rowsRead += job->rows;
        if (job->blockShort) return shortBlock();
        // Written here: the reading, decoding and coding are done by the other threads.
        if (!job->code.empty() &&
            file.write(job->code.data(), job->code.size()) != (long long)job->code.size()) {
            writeFailed = true;
            return Failure{};
        }
        if (job->chainEnd) return job->chainEnd;
        pool.release();
    }
}

Failure backgroundToPicture(const std::string& geosName, const std::string& targetName,
                            uint8_t monoXor, PictureFormat format, CodingThreads threads) {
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

    // The bytes the blocks store against the bytes of the rows.
    uint64_t stored = 0;
    for (const geosfmt::VmBlockEntry& e : vm->entries()) stored += e.blockSize;
    const uint64_t raw = uint64_t(picture.rowBytes()) * picture.height;
    size_t workers = threads.workers;
    if (workers == CodingThreads::Automatic) {
        workers = workerThreads(MaxWorkers);
        if (workers == 0) threads.fromBytes = UINT64_MAX;
    }
    const bool parallel = format == PictureFormat::Pcx && raw >= threads.fromBytes;
    // The coded bytes are written on a thread of their own while the next rows are coded
    // (where several threads code, by the caller's, which has nothing else to do).
    WriteBehind behind(file);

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

    ChainBlocks blocks(*vm, handle);
    uint32_t rowsRead = 0;
    std::jthread ending;  // ends the coding workers and their jobs; joined on return
    if (parallel) {
        // The blocks are read ahead, then decoded and coded a window at a time on several
        // threads.
        blocks.readAhead();
        bool writeFailed = false;
        auto coding = std::make_unique<ChainCoding>(picture, monoXor, workers);
        std::optional<Failure> f =
            codeChainInParallel(blocks, *coding, file, rowsRead, writeFailed);
        // Joining the workers and freeing their jobs take a while: they are done while the
        // file is finished and synced.
        ending = endAside(std::move(coding));
        blocks.end();
        if (writeFailed) return encoderFailure();
        if (f) return drained(*f);
    } else {
        ChainRows chain(blocks, picture.compacted(), pcx.has_value());
        // Decoding ahead costs a thread and a copy of every row; a PNG's coding costs more.
        std::optional<RowReadAhead> early;
        if (png) early.emplace(chain, picture.rowBytes(), UINT32_MAX);
        std::vector<uint8_t> own(early ? 0 : picture.rowBytes());
        std::span<const uint8_t> row = own;
        // A PCX codes the long repeats of a flat picture without their bytes; for a PNG
        // the chain gives none.
        geosfmt::RowRepeats repeats;
        repeats.reserveFor(picture.rowBytes());
        auto next = [&] {
            if (early) return early->nextRowView(row, repeats);
            return chain.nextRowWithRepeats(own, repeats);
        };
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
    }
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
                               uint8_t monoXor, PictureFormat format, Failure* why,
                               CodingThreads threads) {
    Failure failure = backgroundToPicture(geosName, targetName, monoXor, format, threads);
    if (why) *why = failure;
    return failure ? 1 : 0;
}

int convertBackgroundToPcx(const std::string& geosName, const std::string& pcxName, uint8_t monoXor,
                           Failure* why) {
    return convertBackgroundToPicture(geosName, pcxName, monoXor, PictureFormat::Pcx, why);
}

}  // namespace dorvane
