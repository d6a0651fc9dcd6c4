/*
 * Moves icons between GEOS application files and PNG pictures. Both commands begin by finding the
 * stored icon in the application file. Export turns it into RGBA rows held in memory and then
 * replaces the picture file. Import needs the stored icon too, because its kind, size and format
 * decide how the picture is read, and it saves through the file object that the search left open.
 * Reasons for failure travel up as plain text and become a message with exit code 1 at the command
 * level.
 */
#include "pxmoor/icon_png.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "dos/cp437.h"
#include "dos/file.h"
#include "dos/path.h"
#include "dos/replace.h"
#include "geosfmt/bitmap.h"
#include "pictures/colour_reduction.h"
#include "pictures/pcx_header.h"
#include "pxmoor/geode_file.h"
#include "pxmoor/messages.h"

namespace pxmoor {

namespace {

// Alpha from which a pixel of a picture is opaque.
constexpr uint8_t OpaqueFrom = 128;
// The pixel value of black, which a dark pixel becomes in a monochrome bitmap.
constexpr int Black = 0;
// The largest side a stored icon's header words can give.
constexpr uint32_t MaxIconSide = 65535;

// The masked colour format answers yes here and in hasMaskPlane, so planeBytes counts two planes
// for it.
bool hasColourPlane(uint8_t format) {
    return format == BitmapColour || format == BitmapColourMasked;
}
bool hasMaskPlane(uint8_t format) {
    return format == BitmapMono || format == BitmapColourMasked;
}

// The bytes of both planes of a bitmap of that size and format, in 64 bits so that no
// size can wrap.
uint64_t planeBytes(uint32_t width, uint32_t height, uint8_t format) {
    uint64_t row = 0;
    // A colour pixel takes four bits and a mask pixel one, each plane's row rounded up to whole
    // bytes: a masked colour row of 33 pixels is 17 + 5 = 22 bytes.
    if (hasColourPlane(format)) row += (uint64_t(width) + 1) / 2;
    if (hasMaskPlane(format)) row += (uint64_t(width) + 7) / 8;
    return row * height;
}

// Kind, size and format are compared before the pixels, since two icons can look alike and still
// be stored differently. Equal sizes also keep the pixel loop inside both icons. Coordinates start
// at 1.
bool samePixels(const Icon& a, const Icon& b) {
    if (a.kind() != b.kind() || a.width() != b.width() || a.height() != b.height() ||
        a.bitmap().format() != b.bitmap().format())
        return false;
    for (int y = 1; y <= int(a.height()); ++y)
        for (int x = 1; x <= int(a.width()); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

std::string shownName(const std::string& name) {
    return dos::cp437ToUtf8(dos::displayName(name));
}

// The name must be that of the file at fault, as a DOS name; shownName turns it into UTF-8. The
// line end is added here, so a cause carries none.
PictureCommandResult failed(const std::string& name, const std::string& cause) {
    return {1, "pxmoor: " + shownName(name) + ": " + cause + "\n"};
}

const char* typeName(iconTypeCode typeCode) {
    switch (typeCode) {
        case IconTypeMono:
            return "monochrome";
        case IconTypeCga:
            return "CGA";
        default:
            return "VGA";
    }
}

// The application file's icon of that type, and where it lies; the message for standard
// error when the file cannot be used or holds no such icon.
struct FoundIcon {
    // Stays open after the search, because importIconPng saves through this object with the
    // location below.
    std::unique_ptr<GeodeFile> file;
    IconLocation location;
    Icon icon;
    // Must be tested first: the icon and its location are meant for use when this is empty.
    std::optional<PictureCommandResult> failure;
};

// The checks run from the general to the particular, and the first that fails gives the message.
// Read errors come before the missing icon, because a search that could not read the file does not
// prove that the icon is absent.
FoundIcon findFileIcon(const std::string& geodeName, iconTypeCode typeCode) {
    FoundIcon found;
    found.file = GeodeFile::open(geodeName);
    if (!found.file) {
        found.failure = failed(geodeName, std::string(messages::CauseNoMemory));
        return found;
    }
    if (!found.file->isGeos()) {
        const dos::DosError error = found.file->lastError();
        // causeOf gives an empty text for DosError::None, so a file that could be read but has the
        // wrong format gets its cause from the next line. A refused open is looked at once more to
        // tell a folder from a file.
        std::string_view cause = messages::causeOf(error, false);
        if (error == dos::DosError::None) cause = messages::CauseNotGeos;
        if (error == dos::DosError::AccessDenied && dos::isDirectory(geodeName))
            cause = messages::CauseFolder;
        found.failure = failed(geodeName, std::string(cause));
        return found;
    }
    found.location = findIcon(*found.file, typeCode);
    if (!found.location.unreadable && found.location.found())
        found.icon = loadIcon(*found.file, found.location);
    // Tested after loadIcon as well as findIcon, so an icon whose data was read with errors is not
    // passed on.
    if (found.location.unreadable || found.file->readErrors() != 0) {
        found.failure =
            failed(geodeName, std::string(messages::causeOf(found.file->lastError(), false)));
        return found;
    }
    if (!found.location.found())
        found.failure = failed(geodeName, std::string("no ") + typeName(typeCode) + " icon");
    return found;
}

}  // namespace

bool writeIconPng(const Icon& icon, pictures::ByteSink sink, std::string& why) {
    if (icon.width() == 0 || icon.height() == 0) {
        why = "the icon has no pixels";
        return false;
    }
    pictures::PngWriter writer = pictures::PngWriter::start(
        std::move(sink), pictures::PngKind::Rgba8, icon.width(), icon.height());
    std::vector<uint8_t> row(pictures::pngRowBytes(pictures::PngKind::Rgba8, icon.width()));
    // Pixels count from 1 but row bytes from 0: the pixel at x = 3 fills bytes 8 to 11. The loop
    // ends early once the writer has failed.
    for (int y = 1; writer.ok() && y <= int(icon.height()); ++y) {
        for (int x = 1; x <= int(icon.width()); ++x) {
            const int p = icon.pixel(x, y);
            uint8_t* out = &row[size_t(x - 1) * 4];
            // Transparent is tested before the palette is indexed, because it is no palette entry.
            // Colour 5 takes palette bytes 15, 16 and 17.
            for (int c = 0; c < 3; ++c)
                out[c] =
                    p == Transparent ? 0 : pictures::TextModePalette[size_t(p) * 3 + size_t(c)];
            out[3] = p == Transparent ? 0 : 255;
        }
        if (!writer.writeRow(row)) break;
    }
    // This one test covers the complete picture as well as each way out of the loop; the writer's
    // own reason is preferred to the general text for its error code.
    if (writer.finished()) return true;
    why = writer.reason().empty() ? pictures::describe(writer.error()) : writer.reason();
    return false;
}

// Works in stages: open the picture, check its size from the header, reduce each row to the icon's
// colours, then pack the result once as a trial. `current` is not changed, and a failure at any
// stage returns nothing.
std::optional<Icon> readIconPng(pictures::ByteSource source, const Icon& current,
                                std::string& why) {
    pictures::PngLimits limits;
    // Both sides have to fit 16 bits, because Icon::create below is given them as uint16_t.
    limits.maxWidth = MaxIconSide;
    limits.maxHeight = MaxIconSide;
    pictures::PngReader reader = pictures::PngReader::open(std::move(source), limits);
    auto readFailed = [&] {
        why = reader.reason().empty() ? pictures::describe(reader.error()) : reader.reason();
        return std::nullopt;
    };
    if (!reader.ok()) return readFailed();
    const uint32_t width = reader.info().width, height = reader.info().height;
    const bool sameSize = width == current.width() && height == current.height();
    // Settled before an icon exists, since the size check needs it. At another size a VGA icon
    // gets colour with a mask and any other kind gets monochrome; 64 x 40 in masked colour is (32
    // + 8) * 40 = 1600 plane bytes.
    const uint8_t format = sameSize                        ? current.bitmap().format()
                           : current.kind() == IconKindVga ? BitmapColourMasked
                                                           : BitmapMono;
    // Checked before anything of that size is made: the header alone may ask for gigabytes.
    if (width > MaxIconSide || height > MaxIconSide ||
        planeBytes(width, height, format) > IconMaxPlaneBytes) {
        why = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels is larger than an icon can be";
        return std::nullopt;
    }
    const bool colour = hasColourPlane(format);
    std::optional<pictures::ColourReducer> colours;
    std::optional<pictures::MonoReducer> mono;
    if (colour)
        colours = pictures::ColourReducer::make(width, pictures::TextModePalette, 16,
                                                pictures::Reduction::Nearest);
    else
        mono = pictures::MonoReducer::make(width, pictures::Reduction::Nearest);
    if (!colours && !mono) {
        why = messages::CauseNoMemory;
        return std::nullopt;
    }

    // The copy brings along what the picture cannot express, such as the header words; its pixels
    // are all overwritten below.
    Icon icon =
        sameSize ? current : Icon::create(current.kind(), uint16_t(width), uint16_t(height));
    std::vector<uint8_t> rgba(reader.rowBytes());
    // The colour reducer gives one byte a pixel, the monochrome one a bit a pixel: 12 pixels take
    // 12 bytes or 2.
    std::vector<uint8_t> mapped(colour ? width : (width + 7) / 8);
    for (uint32_t y = 0; y < height; ++y) {
        if (!reader.readRow(rgba)) return readFailed();
        // The reducers lay a pixel that is not opaque over black; here every pixel from
        // alpha 128 on keeps its own colour, the others are transparent whatever it is.
        for (size_t i = 3; i < rgba.size(); i += 4)
            if (rgba[i] >= OpaqueFrom) rgba[i] = 255;
        if (colour)
            colours->reduceRow(rgba, mapped);
        else
            mono->reduceRow(rgba, mapped);
        for (uint32_t x = 0; x < width; ++x) {
            int value = Transparent;
            if (rgba[size_t(x) * 4 + 3] >= OpaqueFrom) {
                // In the monochrome row the leftmost pixel is the highest bit: x = 10 is bit 0x20
                // of byte 1.
                if (colour)
                    value = mapped[x];
                else if ((mapped[x / 8] & (0x80u >> (x % 8))) == 0)
                    value = Black;  // dark; a light pixel stays transparent
            }
            // Transparent pixels are set too; otherwise the old icon would show through in a copy
            // of the same size.
            icon.setPixel(int(x) + 1, int(y) + 1, value);
        }
    }
    // The plane check above counts unpacked bytes, but the limit applies to the serialised form.
    // Packing a copy leaves the icon to be returned as it is.
    Icon packed = icon;
    const size_t stored = packed.serialise().size();
    if (stored == 0 || stored > IconMaxStoredBytes) {
        why = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels packs to more than the " + std::to_string(IconMaxStoredBytes) +
              " bytes an icon may take";
        return std::nullopt;
    }
    return icon;
}

std::optional<Icon> loadIconPng(const std::string& name, const Icon& current, std::string& why) {
    dos::DosError error = dos::DosError::None;
    dos::File file = dos::File::open(name, dos::AccessRead, dos::Create::No, &error);
    if (!file.isOpen()) {
        why = error == dos::DosError::AccessDenied && dos::isDirectory(name)
                  ? messages::CauseFolder
                  : messages::causeOf(error, false);
        // An open that failed without a reported error would otherwise leave the reason empty.
        if (why.empty()) why = messages::CauseNoSuchFile;
        return std::nullopt;
    }
    return readIconPng(pictures::fileSource(file), current, why);
}

bool namesPngPicture(const std::string& name) {
    const std::string upper = dos::upperDos(name);
    // The length test comes first because size() - 4 would wrap round for a shorter name.
    return upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".PNG") == 0;
}

PictureCommandResult exportIconPng(const std::string& geodeName, const std::string& pngName,
                                   iconTypeCode typeCode) {
    FoundIcon found = findFileIcon(geodeName, typeCode);
    if (found.failure) return *found.failure;

    // The picture is made in memory first (an icon is small), so that nothing is begun on
    // disk for an icon that cannot be written.
    std::vector<uint8_t> bytes;
    std::string why;
    const bool written = writeIconPng(
        found.icon,
        [&bytes](std::span<const uint8_t> b) {
            bytes.insert(bytes.end(), b.begin(), b.end());
            return true;
        },
        why);
    if (!written) return failed(geodeName, why);

    dos::DosError error = dos::DosError::None;
    dos::Replacement target = dos::Replacement::begin(pngName, {.tempPrefix = TempPrefix}, &error);
    if (!target.isOpen()) return failed(pngName, std::string(messages::causeOf(error, true)));
    // A short write counts as a failure. Returning before commit() leaves the previous picture in
    // place.
    if (target.file().write(bytes.data(), bytes.size()) != (long long)bytes.size())
        return failed(pngName, std::string(messages::causeOf(target.file().lastError(), true)));
    error = target.commit();
    if (error != dos::DosError::None)
        return failed(pngName, std::string(messages::causeOf(error, true)));
    return {};
}

// A failure names the file it belongs to: the picture when it cannot be read or used, the
// application file when the search or the save fails.
PictureCommandResult importIconPng(const std::string& geodeName, const std::string& pngName,
                                   iconTypeCode typeCode) {
    FoundIcon found = findFileIcon(geodeName, typeCode);
    if (found.failure) return *found.failure;
    std::string why;
    std::optional<Icon> icon = loadIconPng(pngName, found.icon, why);
    if (!icon) return failed(pngName, why);
    if (samePixels(*icon, found.icon)) return {};  // the stored bytes stay as they are

    // Forgets errors from before the save, so that the detail read below belongs to the save
    // itself.
    found.file->clearLastError();
    const SaveOutcome outcome = saveIcon(*found.file, *icon, found.location);
    if (outcome == SaveOutcome::Saved) return {};
    std::string cause(messages::CantSaveIcon);
    const std::string_view detail = messages::causeOf(found.file->lastError(), true);
    // With a known cause the text becomes, for example, "Can't save icon (file might be
    // corrupted): disk full".
    if (!detail.empty()) cause += ": " + std::string(detail);
    return failed(geodeName, cause);
}

}  // namespace pxmoor
