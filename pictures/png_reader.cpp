#include "pictures/png_reader.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "dos/buffered_file.h"
#include "dos/memory.h"
#include "pictures/guarded_alloc.h"

namespace pictures {

namespace {

// The largest width and height the library accepts as a limit.
constexpr uint32_t LibraryDimensionLimit = 0x7FFFFFFF;

struct FileSource {
    dos::File* file;
    dos::BufferedReader reader;
    long long operator()(std::span<uint8_t> out) {
        size_t done = 0;
        while (done < out.size()) {
            if (reader.bufferedSize() == 0) {
                int b = reader.next();  // refills the buffer
                if (b < 0) return reader.readError() ? -1 : (long long)done;
                out[done++] = uint8_t(b);
                continue;
            }
            size_t n = std::min(out.size() - done, reader.bufferedSize());
            std::memcpy(out.data() + done, reader.buffered(), n);
            reader.skip(n);
            done += n;
        }
        return (long long)done;
    }
};

PngError errorOfLibrary(int code) {
    switch (code) {
        case SPNG_IO_ERROR:
            return PngError::ReadFailed;
        case SPNG_IO_EOF:
        case SPNG_EOF:
            return PngError::Truncated;
        case SPNG_ESIGNATURE:
            return PngError::NotPng;
        case SPNG_EWIDTH:
        case SPNG_EHEIGHT:
        case SPNG_EBIT_DEPTH:
        case SPNG_ECOLOR_TYPE:
        case SPNG_ECOMPRESSION_METHOD:
        case SPNG_EFILTER_METHOD:
        case SPNG_EINTERLACE_METHOD:
        case SPNG_EIHDR_SIZE:
        case SPNG_ENOIHDR:
            return PngError::BadHeader;
        case SPNG_EUSER_WIDTH:
        case SPNG_EUSER_HEIGHT:
        case SPNG_ECHUNK_LIMITS:
        case SPNG_EOVERFLOW:
            return PngError::TooLarge;
        case SPNG_ECHUNK_CRC:
            return PngError::BadCrc;
        case SPNG_EIDAT_TOO_SHORT:
        case SPNG_EIDAT_STREAM:
        case SPNG_EZLIB:
        case SPNG_EFILTER:
            return PngError::BadImageData;
        case SPNG_EMEM:
        case SPNG_EZLIB_INIT:
            return PngError::NoMemory;
        default:
            return PngError::BadChunk;
    }
}

// The bytes of the filtered scan lines the image data inflates to: a filter byte and the
// packed samples for each line of each pass.
uint64_t scanLineBytes(const PngInfo& info) {
    const unsigned channels = info.colourType == 2   ? 3
                              : info.colourType == 4 ? 2
                              : info.colourType == 6 ? 4
                                                     : 1;
    const uint64_t bits = uint64_t(channels) * info.bitDepth;
    auto lines = [bits](uint64_t width, uint64_t height) {
        return width == 0 || height == 0 ? 0 : height * (1 + (width * bits + 7) / 8);
    };
    if (!info.interlaced) return lines(info.width, info.height);
    struct Pass {
        uint32_t x0, y0, dx, dy;
    };
    constexpr Pass Adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const Pass& p : Adam7) {
        uint64_t w = info.width > p.x0 ? (info.width - p.x0 + p.dx - 1) / p.dx : 0;
        uint64_t h = info.height > p.y0 ? (info.height - p.y0 + p.dy - 1) / p.dy : 0;
        total += lines(w, h);
    }
    return total;
}

}  // namespace

ByteSource fileSource(dos::File& file) {
    long long at = file.tell(), size = file.size();
    long long left = at < 0 || size < at ? 0 : size - at;
    // A std::function must be copyable and the reader is not: the copies share it.
    auto shared = std::make_shared<FileSource>(FileSource{&file, dos::BufferedReader(file, left)});
    return [shared](std::span<uint8_t> out) { return (*shared)(out); };
}

ByteSource memorySource(std::span<const uint8_t> bytes) {
    return [bytes, at = size_t(0)](std::span<uint8_t> out) mutable -> long long {
        size_t n = std::min(out.size(), bytes.size() - at);
        if (n > 0) std::memcpy(out.data(), bytes.data() + at, n);
        at += n;
        return (long long)n;
    };
}

const char* describe(PngError error) {
    switch (error) {
        case PngError::None:
            return "no error";
        case PngError::ReadFailed:
            return "the file could not be read";
        case PngError::Truncated:
            return "the file is cut short";
        case PngError::NotPng:
            return "not a PNG file";
        case PngError::BadHeader:
            return "the PNG header is invalid";
        case PngError::BadCrc:
            return "a chunk's checksum is wrong";
        case PngError::BadChunk:
            return "a chunk is invalid";
        case PngError::BadImageData:
            return "the image data is corrupt";
        case PngError::TooLarge:
            return "the picture is too large";
        case PngError::NoMemory:
            return "out of memory";
        case PngError::Misuse:
            return "read past the last row or into too small a buffer";
    }
    return "unknown error";
}

namespace {

// Follows the chunks of the bytes the library reads and inflates the image data a second
// time into scratch space, only to see that the zlib stream ends where the IDAT chunks do:
// the library stops at the last row and would accept a stream that never ends.
class StreamCheck {
  public:
    StreamCheck() = default;
    ~StreamCheck() {
        if (started_) inflateEnd(&z_);
    }
    StreamCheck(const StreamCheck&) = delete;
    StreamCheck& operator=(const StreamCheck&) = delete;

    void take(const uint8_t* p, size_t n) {
        while (n > 0) {
            size_t step = std::min(n, want_ - have_);
            if (state_ == State::Data) {
                if (inIdat_) inflateSome(p, step);
            } else {
                std::memcpy(field_ + have_, p, step);
            }
            have_ += step;
            p += step;
            n -= step;
            if (have_ == want_) advance();
        }
    }
    // Inflating stops once the stream has given `bytes` (what the picture's scan lines
    // take) and as much again or 1 MB more: a stream may go on after the last row, but
    // checking for its end must not take longer than decoding the picture.
    void expect(uint64_t bytes) { limit_ = bytes + std::max<uint64_t>(bytes, uint64_t(1) << 20); }

    // True when IDAT chunks were followed by another chunk before their stream ended.
    bool unended() const { return unended_ && !overlong_; }
    // True when the stream went on beyond the limit.
    bool overlong() const { return overlong_; }
    bool noMemory() const { return noMemory_; }
    // True when the stream is corrupt: beyond the rows, or in its checksum.
    bool corrupt() const { return corrupt_; }

  private:
    enum class State { Signature, Header, Data, Crc };

    void advance() {
        have_ = 0;
        switch (state_) {
            case State::Signature:
            case State::Crc:
                state_ = State::Header;
                want_ = 8;
                break;
            case State::Header: {
                uint32_t length = uint32_t(field_[0]) << 24 | uint32_t(field_[1]) << 16 |
                                  uint32_t(field_[2]) << 8 | field_[3];
                bool idat = std::memcmp(field_ + 4, "IDAT", 4) == 0;
                if (!idat && inIdat_ && !ended_) unended_ = true;
                inIdat_ = idat;
                state_ = State::Data;
                want_ = length;
                if (want_ == 0) advance();
                break;
            }
            case State::Data:
                state_ = State::Crc;
                want_ = 4;
                break;
        }
    }

    void inflateSome(const uint8_t* p, size_t n) {
        if (ended_ || failed_) return;
        if (!started_) {
            z_.zalloc = guardedZlibAlloc;
            z_.zfree = guardedZlibFree;
            if (inflateInit(&z_) != Z_OK) {
                failed_ = noMemory_ = true;
                return;
            }
            started_ = true;
        }
        z_.next_in = const_cast<Bytef*>(p);
        z_.avail_in = uInt(n);
        while (z_.avail_in > 0 && !ended_ && !failed_) {
            z_.next_out = scratch_;
            z_.avail_out = sizeof scratch_;
            int r = inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END)
                ended_ = true;
            else if (r == Z_MEM_ERROR)
                failed_ = noMemory_ = true;
            // The library reports a corrupt stream when its rows meet it; the checksum at
            // the end is checked only here. A stuck stream needs more input.
            else if (r == Z_DATA_ERROR)
                failed_ = corrupt_ = true;
            else if (r != Z_OK && r != Z_BUF_ERROR)
                failed_ = true;
            else if (r == Z_BUF_ERROR && z_.avail_out != 0)
                break;
            if (!ended_ && uint64_t(z_.total_out) > limit_) failed_ = overlong_ = true;
        }
    }

    State state_ = State::Signature;
    size_t want_ = 8;
    size_t have_ = 0;
    uint8_t field_[8] = {};
    bool inIdat_ = false;
    bool started_ = false;
    bool ended_ = false;
    bool failed_ = false;
    bool unended_ = false;
    bool noMemory_ = false;
    bool overlong_ = false;
    bool corrupt_ = false;
    uint64_t limit_ = UINT64_MAX;
    z_stream z_{};
    uint8_t scratch_[32768];
};

// Hands the bytes the library reads to a StreamCheck on a thread of its own, in a ring of
// a few blocks: the second inflate then costs no time of the thread that decodes.
class CheckFeed {
  public:
    CheckFeed() = default;
    ~CheckFeed() { finish(); }
    CheckFeed(const CheckFeed&) = delete;
    CheckFeed& operator=(const CheckFeed&) = delete;

    // Starts the checking thread; false when memory or a thread is lacking (then nothing
    // was started and the caller checks on its own).
    bool start(StreamCheck& check) {
        check_ = &check;
        blocks_ = dos::tryMakeArray<uint8_t>(Blocks * BlockBytes);
        if (!blocks_) return false;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            blocks_.reset();
            return false;
        }
        return true;
    }
    bool started() const { return thread_.joinable(); }

    // Called by the one thread that reads.
    void put(const uint8_t* p, size_t n) {
        while (n > 0) {
            if (filled_ == 0) {
                std::unique_lock lock(m_);
                changed_.wait(lock, [this] { return produced_ - consumed_ < Blocks; });
            }
            const size_t step = std::min(n, BlockBytes - filled_);
            std::memcpy(block(produced_) + filled_, p, step);
            filled_ += step;
            p += step;
            n -= step;
            if (filled_ == BlockBytes) publish();
        }
    }
    // Hands over the last bytes and waits until the check has taken them all.
    void finish() {
        if (!thread_.joinable()) return;
        if (filled_ > 0) publish();
        {
            std::lock_guard lock(m_);
            ended_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

  private:
    static constexpr size_t BlockBytes = size_t(64) << 10, Blocks = 4;

    uint8_t* block(uint64_t n) { return blocks_.get() + (n % Blocks) * BlockBytes; }
    void publish() {
        {
            std::lock_guard lock(m_);
            lengths_[produced_ % Blocks] = filled_;
            ++produced_;
        }
        changed_.notify_all();
        filled_ = 0;
    }
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            changed_.wait(lock, [this] { return consumed_ < produced_ || ended_; });
            if (consumed_ == produced_) return;  // ended, and everything taken
            const size_t length = lengths_[consumed_ % Blocks];
            uint8_t* bytes = block(consumed_);
            lock.unlock();
            check_->take(bytes, length);
            lock.lock();
            ++consumed_;
            changed_.notify_all();
        }
    }

    StreamCheck* check_ = nullptr;
    std::unique_ptr<uint8_t[]> blocks_;
    size_t lengths_[Blocks] = {};
    size_t filled_ = 0;  // bytes in the block being filled, number produced_
    uint64_t produced_ = 0, consumed_ = 0;
    bool ended_ = false;
    std::mutex m_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace

// The library's decoding context and the source it reads from.
struct PngReader::Decoder {
    ByteSource source;
    spng_ctx* ctx = nullptr;
    bool sourceFailed = false;
    bool sourceEnded = false;  // a read got fewer bytes than asked
    unsigned long failedAllocationsBefore = failedAllocations();
    StreamCheck check;
    CheckFeed feed;
    // An 8-bit RGB picture without tRNS is decoded as it is stored, three bytes a pixel,
    // and given its alpha here: the thread that decodes has the most to do.
    bool rgb = false;
    std::unique_ptr<uint8_t[]> scratch;  // one stored row, when decoding on the caller's thread

    static void addAlpha(const uint8_t* from, uint8_t* to, size_t pixels) {
        for (size_t i = 0; i < pixels; ++i, from += 3, to += 4)
            to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = 255;
    }

    // Rows decoded ahead of the caller, on a thread of their own, into a ring of a few.
    struct Ahead {
        static constexpr uint32_t Slots = 8;
        std::unique_ptr<uint8_t[]> rows;
        size_t rowBytes = 0;
        uint32_t height = 0;
        uint32_t produced = 0, consumed = 0;
        int rowCode = 0;  // the library's code for the row that failed
        int endCode = 0;  // what reading the chunks after the image data gave
        bool done = false;
        bool cancel = false;
        std::mutex m;
        std::condition_variable changed;
        std::thread thread;
    };
    std::unique_ptr<Ahead> ahead;

    ~Decoder() {
        if (ahead && ahead->thread.joinable()) {
            {
                std::lock_guard lock(ahead->m);
                ahead->cancel = true;
            }
            ahead->changed.notify_all();
            ahead->thread.join();
        }
        feed.finish();
        if (ctx) spng_ctx_free(ctx);
    }

    // Starts decoding ahead; false when memory runs out. Without a thread to be had, the
    // rows are decoded on the caller's thread as without read-ahead.
    bool startAhead(uint32_t height, size_t rowBytes) {
        (void)feed.start(check);
        ahead = dos::tryMake<Ahead>();
        if (!ahead) return false;
        ahead->rows = dos::tryMakeArray<uint8_t>(Ahead::Slots * rowBytes);
        if (!ahead->rows) return false;
        ahead->rowBytes = rowBytes;
        ahead->height = height;
        try {
            ahead->thread = std::thread([this] { decodeAhead(); });
        } catch (...) {
            ahead.reset();
        }
        return true;
    }

    void decodeAhead() {
        Ahead& a = *ahead;
        int code = 0, endCode = 0;
        bool cancelled = false;
        for (uint32_t y = 0; y < a.height; ++y) {
            {
                std::unique_lock lock(a.m);
                a.changed.wait(lock,
                               [&a] { return a.cancel || a.produced - a.consumed < Ahead::Slots; });
                cancelled = a.cancel;
            }
            if (cancelled) break;
            code = spng_decode_row(ctx, a.rows.get() + (y % Ahead::Slots) * a.rowBytes, a.rowBytes);
            if (code != 0 && code != SPNG_EOI) break;
            code = 0;
            {
                std::lock_guard lock(a.m);
                ++a.produced;
            }
            a.changed.notify_all();
        }
        // Everything after the image data, up to IEND, is read here too.
        if (code == 0 && !cancelled) endCode = spng_decode_chunks(ctx);
        feed.finish();
        {
            std::lock_guard lock(a.m);
            a.rowCode = code;
            a.endCode = endCode;
            a.done = true;
        }
        a.changed.notify_all();
    }

    // The next row decoded ahead, into `out`; the library's code when decoding stopped
    // before it.
    int takeRow(uint8_t* out, size_t n) {
        Ahead& a = *ahead;
        std::unique_lock lock(a.m);
        a.changed.wait(lock, [&a] { return a.produced > a.consumed || a.done; });
        if (a.produced == a.consumed) return a.rowCode ? a.rowCode : SPNG_EOI;
        const uint8_t* slot = a.rows.get() + (a.consumed % Ahead::Slots) * a.rowBytes;
        lock.unlock();
        if (rgb)
            addAlpha(slot, out, std::min(n / 4, a.rowBytes / 3));
        else
            std::memcpy(out, slot, std::min(n, a.rowBytes));
        lock.lock();
        ++a.consumed;
        lock.unlock();
        a.changed.notify_all();
        return 0;
    }

    // After the last row: waits for the thread and gives what reading the rest gave.
    int finishAhead() {
        Ahead& a = *ahead;
        {
            std::unique_lock lock(a.m);
            a.changed.wait(lock, [&a] { return a.done; });
        }
        a.thread.join();
        return a.endCode;
    }

    // The library asks for exactly `length` bytes; fewer means the file has ended.
    static int read(spng_ctx*, void* user, void* dest, size_t length) {
        auto* self = static_cast<Decoder*>(user);
        long long got = self->source(std::span<uint8_t>(static_cast<uint8_t*>(dest), length));
        if (got < 0) {
            self->sourceFailed = true;
            return SPNG_IO_ERROR;
        }
        if (self->feed.started())
            self->feed.put(static_cast<const uint8_t*>(dest), size_t(got));
        else
            self->check.take(static_cast<const uint8_t*>(dest), size_t(got));
        if (size_t(got) == length) return 0;
        self->sourceEnded = true;
        return SPNG_IO_EOF;
    }
};

PngReader::PngReader() = default;
PngReader::~PngReader() = default;
PngReader::PngReader(PngReader&&) noexcept = default;
PngReader& PngReader::operator=(PngReader&&) noexcept = default;

bool PngReader::fail(PngError error, std::string reason) {
    error_ = error;
    reason_ = std::move(reason);
    decoder_.reset();  // nothing more is read from a failed picture
    held_.clear();
    return false;
}

bool PngReader::failFromLibrary(int code) {
    if (decoder_ && decoder_->sourceFailed)
        return fail(PngError::ReadFailed, describe(PngError::ReadFailed));
    PngError error = errorOfLibrary(code);
    if (decoder_ && decoder_->failedAllocationsBefore != failedAllocations())
        error = PngError::NoMemory;
    if (code == SPNG_IO_EOF) return fail(error, describe(error));
    return fail(error, std::string(describe(error)) + " (" + spng_strerror(code) + ")");
}

PngReader PngReader::open(ByteSource source, const PngLimits& limits, PngThreads threads) {
    PngReader r;
    r.limits_ = limits;
    r.decoder_ = dos::tryMake<Decoder>();
    if (!r.decoder_) {
        (void)r.fail(PngError::NoMemory, describe(PngError::NoMemory));
        return r;
    }
    Decoder& d = *r.decoder_;
    d.source = std::move(source);
    spng_alloc alloc = guardedAllocator();
    // The stream's checksum is checked by the second inflate, which reads it to the end.
    d.ctx = spng_ctx_new2(&alloc, SPNG_CTX_IGNORE_ADLER32);
    if (!d.ctx) {
        (void)r.fail(PngError::NoMemory, describe(PngError::NoMemory));
        return r;
    }
    // A wrong checksum is an error in every chunk, not only the critical ones.
    int code = spng_set_crc_action(d.ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    if (!code)
        code = spng_set_image_limits(d.ctx, std::min(limits.maxWidth, LibraryDimensionLimit),
                                     std::min(limits.maxHeight, LibraryDimensionLimit));
    // All the kept chunks together may take four of the largest.
    const size_t cache = limits.maxChunkBytes > SIZE_MAX / 4 ? SIZE_MAX : limits.maxChunkBytes * 4;
    if (!code) code = spng_set_chunk_limits(d.ctx, limits.maxChunkBytes, cache);
    if (!code) code = spng_set_png_stream(d.ctx, &Decoder::read, &d);
    spng_ihdr ihdr{};
    if (!code) code = spng_get_ihdr(d.ctx, &ihdr);
    if (code) {
        (void)r.failFromLibrary(code);
        return r;
    }
    PngInfo& info = r.info_;
    info.width = ihdr.width;
    info.height = ihdr.height;
    info.bitDepth = ihdr.bit_depth;
    info.colourType = ihdr.color_type;
    info.interlaced = ihdr.interlace_method != 0;
    info.indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    info.transparency = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                        ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    d.check.expect(scanLineBytes(info));

    // Reading the palette reads and checks every chunk before the image data.
    spng_plte plte{};
    code = spng_get_plte(d.ctx, &plte);
    if (code == 0 && info.indexed) {
        for (uint32_t i = 0; i < plte.n_entries; ++i) {
            const spng_plte_entry& e = plte.entries[i];
            info.palette.insert(info.palette.end(), {e.red, e.green, e.blue});
        }
    } else if (code == SPNG_ECHUNKAVAIL && info.indexed) {
        (void)r.fail(PngError::BadChunk, "an indexed picture without a palette");
        return r;
    } else if (code && code != SPNG_ECHUNKAVAIL) {
        (void)r.failFromLibrary(code);
        return r;
    }
    spng_trns trns{};
    code = spng_get_trns(d.ctx, &trns);
    if (code == 0)
        info.transparency = true;
    else if (code != SPNG_ECHUNKAVAIL) {
        (void)r.failFromLibrary(code);
        return r;
    }

    if (info.interlaced && uint64_t(info.width) * info.height * 4 > uint64_t(limits.maxHeldBytes)) {
        (void)r.fail(PngError::TooLarge, "an interlaced picture of more than " +
                                             std::to_string(limits.maxHeldBytes >> 20) +
                                             " MB as RGBA");
        return r;
    }
    d.rgb = info.colourType == 2 && info.bitDepth == 8 && !info.transparency && !info.interlaced;
    const size_t storedBytes = d.rgb ? size_t(info.width) * 3 : r.rowBytes();
    if (d.rgb) {
        d.scratch = dos::tryMakeArray<uint8_t>(storedBytes);
        if (!d.scratch) {
            (void)r.fail(PngError::NoMemory, describe(PngError::NoMemory));
            return r;
        }
    }
    code = spng_decode_image(d.ctx, nullptr, 0, d.rgb ? SPNG_FMT_PNG : SPNG_FMT_RGBA8,
                             SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (code) {
        (void)r.failFromLibrary(code);
        return r;
    }
    // An interlaced picture is held whole on the caller's thread.
    if (threads == PngThreads::ReadAhead && !info.interlaced && info.height > 0 &&
        !d.startAhead(info.height, storedBytes))
        (void)r.fail(PngError::NoMemory, describe(PngError::NoMemory));
    return r;
}

bool PngReader::holdInterlaced() {
    if (!dos::tryResize(held_, info_.height))
        return fail(PngError::NoMemory, describe(PngError::NoMemory));
    holding_ = true;
    int code = 0;
    while (code == 0) {
        spng_row_info ri{};
        code = spng_get_row_info(decoder_->ctx, &ri);
        if (code) break;
        if (ri.row_num >= info_.height)
            return fail(PngError::BadImageData, "a row beyond the picture");
        std::unique_ptr<uint8_t[]>& row = held_[ri.row_num];
        if (!row) {
            row = dos::tryMakeArray<uint8_t>(rowBytes());
            if (!row) return fail(PngError::NoMemory, describe(PngError::NoMemory));
            std::fill_n(row.get(), rowBytes(), uint8_t(0));
        }
        code = spng_decode_row(decoder_->ctx, row.get(), rowBytes());
    }
    if (code != SPNG_EOI) return failFromLibrary(code);
    return true;
}

bool PngReader::readRow(std::span<uint8_t> rgba) {
    if (!ok()) return false;
    if (row_ >= info_.height) return fail(PngError::Misuse, "every row has been read");
    if (rgba.size() < rowBytes()) return fail(PngError::Misuse, "the row buffer is too small");
    if (info_.interlaced) {
        if (!holding_ && !holdInterlaced()) return false;
        std::unique_ptr<uint8_t[]>& row = held_[row_];
        if (row)
            std::copy_n(row.get(), rowBytes(), rgba.begin());
        else
            std::fill_n(rgba.begin(), rowBytes(), uint8_t(0));
        row.reset();  // the rows are let go as they are read
    } else if (decoder_->ahead) {
        int code = decoder_->takeRow(rgba.data(), rowBytes());
        if (code) return failFromLibrary(code);
    } else if (decoder_->rgb) {
        int code = spng_decode_row(decoder_->ctx, decoder_->scratch.get(), size_t(info_.width) * 3);
        if (code != 0 && code != SPNG_EOI) return failFromLibrary(code);
        Decoder::addAlpha(decoder_->scratch.get(), rgba.data(), info_.width);
    } else {
        int code = spng_decode_row(decoder_->ctx, rgba.data(), rowBytes());
        if (code != 0 && code != SPNG_EOI) return failFromLibrary(code);
    }
    if (++row_ == info_.height) {
        // Everything after the image data, up to IEND, must be whole and sound as well.
        int code = decoder_->ahead ? decoder_->finishAhead() : spng_decode_chunks(decoder_->ctx);
        if (code) return failFromLibrary(code);
        decoder_->feed.finish();  // the check has taken every byte
        // The library forgives a cut-off IEND and an image stream without its end.
        if (decoder_->sourceEnded) return fail(PngError::Truncated, describe(PngError::Truncated));
        if (decoder_->check.noMemory())
            return fail(PngError::NoMemory, describe(PngError::NoMemory));
        if (decoder_->check.overlong())
            return fail(PngError::BadImageData, "the image data goes on far beyond the last row");
        if (decoder_->check.unended())
            return fail(PngError::BadImageData, "the compressed image data does not end");
        if (decoder_->check.corrupt())
            return fail(PngError::BadImageData, "the compressed image data is corrupt");
    }
    return true;
}

}  // namespace pictures
