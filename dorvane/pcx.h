// The PCX coders the converter uses, from the pictures library, under the converter's own
// names: the 128-byte header, the run-length coders, and the conversion of one picture row
// between the GEOS bitmap layout and PCX plane lines.
#pragma once

#include "dorvane/vector_level.h"
#include "pictures/pcx.h"

namespace dorvane {

using pictures::bitmapRowToPcx;
using pictures::collectPcxColours;
using pictures::ColourRemap;
using pictures::ColourScan;
using pictures::makePcxHeader;
using pictures::MonoXorInvert;
using pictures::MonoXorKeep;
using pictures::Palette;
using pictures::PcxHeaderBytes;
using pictures::PcxHeaderSize;
using pictures::PcxKind;
using pictures::PcxLayout;
using pictures::PcxPaletteSize;
using pictures::pcxRowToBitmap;
using pictures::pcxRowToRgba;
using pictures::PcxRunReader;
using pictures::PcxRunWriter;
using pictures::TextModePalette;
namespace pcxfield = pictures::pcxfield;

}  // namespace dorvane
