/*
 * Writes a PNG file row by row through libspng, handing the encoded bytes to a caller's sink.
 * start() checks the size, creates the encoder, sets the header and palette and begins a
 * progressive encode; writeRow() then feeds one row at a time until the last one ends the file.
 * Errors from the library pass through failFromLibrary(), which sorts them into the public error
 * values, and all failures end in fail(), which drops the encoder so that later rows are refused.
 */
#include "pictures/png_writer.h"

#include <spng.h>

#include <utility>

#include "dos/memory.h"
#include "pictures/guarded_alloc.h"

namespace pictures {

namespace {

// PNG allows widths and heights up to 2^31 - 1.
constexpr uint32_t PngDimensionLimit = 0x7FFFFFFF;

}  // namespace

// Partial bytes round up: 10 pixels of Grey1 take (10 + 7) / 8 = 2 bytes, 5 pixels of Indexed4
// take 3.
size_t pngRowBytes(PngKind kind, uint32_t width) {
    switch (kind) {
        case PngKind::Grey1:
            return (size_t(width) + 7) / 8;
        case PngKind::Indexed4:
            return (size_t(width) + 1) / 2;
        case PngKind::Rgba8:
            return size_t(width) * 4;
    }
    return 0;
}

const char* describe(PngWriteError error) {
    switch (error) {
        case PngWriteError::None:
            return "no error";
        case PngWriteError::BadSize:
            return "the picture's size cannot be written as PNG";
        case PngWriteError::WriteFailed:
            return "the file could not be written";
        case PngWriteError::NoMemory:
            return "out of memory";
        case PngWriteError::Misuse:
            return "a row too short or one row too many";
    }
    return "unknown error";
}

// The library's encoding context and the sink it writes to.
struct PngWriter::Encoder {
    ByteSink sink;
    spng_ctx* ctx = nullptr;
    bool sinkFailed = false;
    // Taken before the context exists, so that failFromLibrary() can tell whether an allocation
    // has failed since.
    unsigned long failedAllocationsBefore = failedAllocations();

    ~Encoder() {
        if (ctx) spng_ctx_free(ctx);
    }

    // The library sees only an error code, so the flag records that the sink was the cause.
    static int write(spng_ctx*, void* user, void* src, size_t length) {
        auto* self = static_cast<Encoder*>(user);
        if (!self->sink(std::span<const uint8_t>(static_cast<const uint8_t*>(src), length))) {
            self->sinkFailed = true;
            return SPNG_IO_ERROR;
        }
        return 0;
    }
};

// Defaulted here, where Encoder is complete, because unique_ptr needs the full type to delete it.
PngWriter::PngWriter() = default;
PngWriter::~PngWriter() = default;
PngWriter::PngWriter(PngWriter&&) noexcept = default;
PngWriter& PngWriter::operator=(PngWriter&&) noexcept = default;

bool PngWriter::fail(PngWriteError error, std::string reason) {
    error_ = error;
    reason_ = std::move(reason);
    // Frees the library context at once; the error and reason outlive it.
    encoder_.reset();
    return false;
}

bool PngWriter::failFromLibrary(int code) {
    // Must be read before fail() destroys the encoder. A refusing sink takes precedence over
    // whatever code the library returned.
    if (encoder_ && encoder_->sinkFailed)
        return fail(PngWriteError::WriteFailed, describe(PngWriteError::WriteFailed));
    // A changed failure count means memory ran out, even if the library reported it under another
    // code.
    const bool noMemory = code == SPNG_EMEM || code == SPNG_EZLIB_INIT ||
                          (encoder_ && encoder_->failedAllocationsBefore != failedAllocations());
    PngWriteError error = noMemory ? PngWriteError::NoMemory : PngWriteError::Misuse;
    return fail(error, std::string(describe(error)) + " (" + spng_strerror(code) + ")");
}

PngWriter PngWriter::start(ByteSink sink, PngKind kind, uint32_t width, uint32_t height,
                           const std::array<uint8_t, 48>& palette, int level) {
    PngWriter w;
    w.kind_ = kind;
    w.width_ = width;
    w.height_ = height;
    if (width == 0 || height == 0 || width > PngDimensionLimit || height > PngDimensionLimit) {
        (void)w.fail(PngWriteError::BadSize, describe(PngWriteError::BadSize));
        return w;
    }
    // On the heap, so the address given to the library as stream user data stays valid when the
    // writer is moved.
    w.encoder_ = dos::tryMake<Encoder>();
    if (!w.encoder_) {
        (void)w.fail(PngWriteError::NoMemory, describe(PngWriteError::NoMemory));
        return w;
    }
    Encoder& e = *w.encoder_;
    e.sink = std::move(sink);
    spng_alloc alloc = guardedAllocator();
    e.ctx = spng_ctx_new2(&alloc, SPNG_CTX_ENCODER);
    if (!e.ctx) {
        (void)w.fail(PngWriteError::NoMemory, describe(PngWriteError::NoMemory));
        return w;
    }
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    switch (kind) {
        case PngKind::Grey1:
            ihdr.bit_depth = 1;
            ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
            break;
        case PngKind::Indexed4:
            ihdr.bit_depth = 4;
            ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
            break;
        case PngKind::Rgba8:
            ihdr.bit_depth = 8;
            ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
            break;
    }
    int code = spng_set_png_stream(e.ctx, &Encoder::write, &e);
    // Each step runs only while code is 0, so the first failure is the one reported.
    if (!code) code = spng_set_ihdr(e.ctx, &ihdr);
    if (!code && kind == PngKind::Indexed4) {
        spng_plte plte{};
        plte.n_entries = 16;
        for (size_t i = 0; i < 16; ++i)
            plte.entries[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 255};
        code = spng_set_plte(e.ctx, &plte);
    }
    if (!code) code = spng_set_option(e.ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
    if (!code)
        code = spng_encode_image(e.ctx, nullptr, 0, SPNG_FMT_PNG,
                                 SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (code) (void)w.failFromLibrary(code);
    return w;
}

bool PngWriter::writeRow(std::span<const uint8_t> row) {
    if (!ok()) return false;
    const size_t n = pngRowBytes(kind_, width_);
    // Checked before the library is called. An extra row after the last also turns a finished
    // writer into a failed one.
    if (row_ >= height_ || row.size() < n)
        return fail(PngWriteError::Misuse, describe(PngWriteError::Misuse));
    // Passes exactly n bytes; anything beyond that in a longer row is ignored.
    int code = spng_encode_row(encoder_->ctx, row.data(), n);
    // Counted before the check below: with height 3, the third call makes row_ 3 and must get
    // SPNG_EOI, the first two 0.
    ++row_;
    // The last row ends the file: the library answers it with "end of image".
    if (row_ == height_ ? code != SPNG_EOI : code != 0) return failFromLibrary(code);
    return true;
}

}  // namespace pictures
