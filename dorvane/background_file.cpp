#include "dorvane/background_file.h"

#include <optional>

#include "dorvane/pcx_to_background.h"
#include "dorvane/pending_target.h"
#include "dorvane/row_read_ahead.h"
#include "dorvane/write_behind.h"
#include "geosfmt/vm_file.h"

namespace dorvane {

namespace {

// Makes the target and its VM file, has `write(vm)` write the bitmap, and commits it.
template <class Write>
Failure writeBackground(const std::string& geosName, uint16_t width, bool colour,
                        const std::function<Failure()>& rowFailure, bool writeBehind,
                        Write&& write) {
    if (!geosfmt::backgroundBlockCapacity(width, colour))
        return sourceFailure(Cause::TooLarge, std::to_string(width) + " pixels wide");

    dos::DosError error = dos::DosError::None;
    std::optional<PendingTarget> target =
        PendingTarget::reserve(geosName, PendingTarget::Streams::Refuse, &error);
    if (!target) {
        Failure f = targetFailure(causeOfError(error, geosName, Side::Target));
        if (f.cause == Cause::NotRegular) f.detail = "a background is written with seeks";
        return f;
    }
    // Written through the open new file, never reopened by name.
    std::optional<geosfmt::VmFile> vm = geosfmt::VmFile::create(target->file());
    if (!vm) return targetFailure(Cause::IoError);
    vm->header().setToken(geosfmt::GeosToken::make("BKGD", 0));
    (void)vm->header().setLongName(backgroundLongName(geosName));  // a longer name is cut
    std::optional<WriteBehind> behind;  // ends before the VM file and the target do
    if (writeBehind) vm->writeBlocksThrough(behind.emplace(target->file(), 0));

    if (!write(*vm)) {
        // A row that cannot be had is the source's fault; a block refused is the target's,
        // unless the picture needs more blocks than a background's handles can name.
        if (vm->failed() && vm->lastError() == dos::DosError::None)
            return sourceFailure(Cause::TooLarge, "more blocks than a background holds");
        if (vm->failed()) return targetFailure(causeOfIoError(vm->lastError()));
        return rowFailure();
    }
    // The table is written; the file stays open for the commit.
    if (!vm->close()) return targetFailure(causeOfIoError(vm->lastError()));
    error = target->commit();
    if (error != dos::DosError::None)
        return targetFailure(causeOfError(error, geosName, Side::Target));
    return {};
}

}  // namespace

Failure writeBackgroundFile(const std::string& geosName, uint16_t width, uint16_t height,
                            bool colour, const Palette& palette, geosfmt::BitmapRowSource& rows,
                            const std::function<Failure()>& rowFailure, RowsAhead ahead) {
    return writeBackground(geosName, width, colour, rowFailure, false, [&](geosfmt::VmFile& vm) {
        std::optional<RowReadAhead> early;
        if (ahead == RowsAhead::Yes)
            early.emplace(rows, geosfmt::bitmapRowBytes(width, colour), height);
        const bool written = geosfmt::writeBackgroundBitmap(vm, width, height, colour, palette,
                                                            early ? *early : rows);
        if (early) early->end();
        return written;
    });
}

Failure writeBackgroundFile(const std::string& geosName, uint16_t width, uint16_t height,
                            bool colour, const Palette& palette, geosfmt::PackedRowSource& rows,
                            const std::function<Failure()>& rowFailure) {
    // The caller's thread is the one waited for: the blocks are written by another.
    return writeBackground(geosName, width, colour, rowFailure, true, [&](geosfmt::VmFile& vm) {
        const bool written =
            geosfmt::writeBackgroundBitmap(vm, width, height, colour, palette, rows);
        // The source's threads and memory go while the last blocks are being written.
        rows.end();
        return written;
    });
}

}  // namespace dorvane
