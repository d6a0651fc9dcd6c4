// Where an icon lies in a GEOS application file, loading and saving it, the token the
// painter shows for a file, and making a copy of the file under a new token.
#pragma once

#include <cstdint>
#include <string>

#include "geosfmt/geode.h"
#include "geosfmt/geos_header.h"
#include "pxmoor/geode_file.h"
#include "pxmoor/icon.h"

namespace pxmoor {

// The 16-bit key of an icon list entry.
using iconTypeCode = uint16_t;
constexpr iconTypeCode IconTypeVga = geosfmt::GeodeIconTypeVga;    // V, the type shown at start-up
constexpr iconTypeCode IconTypeMono = geosfmt::GeodeIconTypeMono;  // M
constexpr iconTypeCode IconTypeCga = geosfmt::GeodeIconTypeCga;    // C

// Offsets inside the root chunk's data.
constexpr uint16_t RootIconListOffset = geosfmt::GeodeRootIconListOffset;
constexpr uint16_t RootTokenOffset = geosfmt::GeodeRootTokenOffset;

// Where an icon's data lie. Resource 0 stands for "not found".
struct IconLocation {
    uint16_t chunk = 0;
    uint16_t resource = 0;
    // A read failed during the lookup: resource 0 then means "unknown", not "no such icon".
    bool unreadable = false;

    bool found() const { return resource != 0; }
    bool operator==(const IconLocation&) const = default;
};

// The location named by the last icon list entry of that type (every entry is examined,
// a partial last one too), or one with resource 0; marked unreadable, with resource 0,
// when a read of the file failed on the way.
IconLocation findIcon(GeodeFile& file, iconTypeCode typeCode);

// A new icon built from the chunk's data (never reading past them).
Icon loadIcon(GeodeFile& file, IconLocation location);

// How a save ended.
enum class SaveOutcome {
    Saved,         // what was pending is in place (for resource 0 nothing was written)
    IconNotSaved,  // the file on disk is as it was, or a copy is in place without the icon
    CopyNotMade,   // a pending copy could not be put in place: nothing on disk has changed
                   // and `file` is back on the file it had
};

// Writes the icon's stored form into the chunk at the location, in a new version of the
// file, and puts everything pending (the icon, and a copy made by createNewFile) in place
// at once, the replaced file becoming the backup. Nothing is written for resource 0. A
// failure, a location whose lookup could not read the file, or one that names the root
// chunk or the icon list (which the icon would overwrite) gives IconNotSaved, a pending copy
// that cannot be put in place at all CopyNotMade.
[[nodiscard]] SaveOutcome saveIcon(GeodeFile& file, Icon& icon, IconLocation location);

// The token at offset 30 of the root chunk (missing bytes read as zero).
geosfmt::GeosToken readFileToken(GeodeFile& file);

// The DOS name of a copy: the drive and folder of `name` (none when it has none), the
// token's characters up to a zero byte, upper-cased as DOS does, with "-%2d" of number /
// 1000 behind the fourth one from 1000 on, a point, and "%03d" of number % 1000. Under a
// folder that `name` gives as a host name, the result is one too, its new part in UTF-8.
std::string newFileName(const std::string& name, const geosfmt::GeosToken& token);

// False when the token's characters (up to a zero byte) would make newFileName leave the
// file's folder or make a name DOS refuses: none but blanks (no name part), a path
// separator, a drive colon, a control character, a wildcard, or one of "+,;=[]<>|.
bool tokenGivesValidName(const geosfmt::GeosToken& token);

// The file-level half of createNewFile: makes the pending version of `file` a whole copy
// that is to replace newFileName(file.name(), token) (GeodeFile::copyAs), `file` referring
// to it, and writes the token at 20 and 256 and the long name "%.4s.%d" (number as signed
// 16-bit) at 32. 0 or -1. Nothing is written under the new name until the copy is
// committed. A refused token fails before anything is copied; after any failure `file` is
// unchanged.
[[nodiscard]] int copyWithNewToken(GeodeFile& file, const geosfmt::GeosToken& token);

// Makes `file` a pending copy of itself under the token's name and writes the token at
// offset 30 of the copy's root chunk; saveIcon puts it in place. False on any failure:
// `file` is then unchanged.
[[nodiscard]] bool createNewFile(GeodeFile& file, const geosfmt::GeosToken& token);

}  // namespace pxmoor
