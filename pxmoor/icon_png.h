// Icons as PNG pictures, so that an icon can be seen and painted in any other program: an
// icon written as 8-bit RGBA in the 16 text-mode colours (transparent pixels with alpha 0),
// and a picture read back as an icon. The command-level halves of --export and --import
// work on files and give the text for standard error.
#pragma once

#include <optional>
#include <string>

#include "pictures/png_reader.h"
#include "pictures/png_writer.h"
#include "pxmoor/icon.h"
#include "pxmoor/icon_file.h"

namespace pxmoor {

// The most bytes one icon's stored form may take: what one chunk holds.
inline constexpr size_t IconMaxStoredBytes = 65535;

// Writes every pixel of `icon` through `sink`: colours 0-15 as the text-mode colours,
// opaque; transparent pixels as black with alpha 0. False, with the reason in `why`, when
// the icon has no pixels or the sink refused bytes.
[[nodiscard]] bool writeIconPng(const Icon& icon, pictures::ByteSink sink, std::string& why);

// Reads a picture as the icon that replaces `current`. A picture of the current icon's
// size keeps its kind, header words, bitmap format and compaction; one of another size
// becomes a new icon of the current kind (Icon::create), as Alt-R makes one. A pixel with
// alpha below 128 is transparent. Into a colour bitmap the others take the text-mode
// colour they match, or the nearest one; into a monochrome bitmap a dark pixel (brightness
// below 128) is black and a light one transparent. Nothing, with the reason in `why`, for
// a file that is no readable PNG and for a picture larger than a stored icon can be.
[[nodiscard]] std::optional<Icon> readIconPng(pictures::ByteSource source, const Icon& current,
                                              std::string& why);

// readIconPng of the PNG file with the DOS name `name`; the reason names the file's fault
// (no such file, not a PNG, ...).
[[nodiscard]] std::optional<Icon> loadIconPng(const std::string& name, const Icon& current,
                                              std::string& why);

// True when the DOS name ends in ".PNG" (in any letter case).
bool namesPngPicture(const std::string& name);

// What a picture command ended with: the exit code (0, or 1 when it failed) and the text
// for standard error (empty after success).
struct PictureCommandResult {
    int exitCode = 0;
    std::string message;
};

// pxmoor --export: the icon of `typeCode` in the application file `geodeName` into the PNG
// file `pngName` (both DOS names), which is replaced whole or not at all.
PictureCommandResult exportIconPng(const std::string& geodeName, const std::string& pngName,
                                   iconTypeCode typeCode);

// pxmoor --import: the PNG file `pngName` into `geodeName` as its icon of `typeCode`,
// through the same save as the painter's (the previous file kept as its backup). A
// picture that gives the stored icon's own pixels leaves the file as it is, so that
// exporting and importing again keeps the stored bytes. On any failure the file is
// untouched.
PictureCommandResult importIconPng(const std::string& geodeName, const std::string& pngName,
                                   iconTypeCode typeCode);

}  // namespace pxmoor
