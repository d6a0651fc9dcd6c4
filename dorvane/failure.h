// Why a conversion failed: the cause that the converter names on standard error beside its
// one designed error line, and which of the two files it concerns.
#pragma once

#include <string>

#include "dos/error.h"

namespace dorvane {

enum class Cause {
    None,
    NotFound,           // no such file
    PathNotFound,       // a folder on the way does not exist
    AccessDenied,       // permission denied
    Folder,             // the name is a folder
    NotRegular,         // a pipe, device or socket where a file is needed
    ReadOnly,           // the target is a read-only file
    NoRoom,             // no new file could be made (disk or folder full, too many open files)
    DiskFull,           // a write stored fewer bytes than asked
    IoError,            // the device failed
    NoMemory,           // the picture did not fit in memory
    BadName,            // the name cannot be a DOS name
    NotBackground,      // not a GEOS background
    DamagedBackground,  // a background whose blocks contradict each other (detail says how)
    NotPcx,             // not a PCX file
    PcxKind,            // a PCX the converter does not take (detail says which and what to do)
    DamagedPcx,         // a PCX header that contradicts itself (detail says how)
    NotPng,             // a name ending in .PNG, but not a PNG file
    DamagedPng,         // a PNG whose chunks or image data are corrupt (detail says how)
    Truncated,          // the file ends before its picture does
    TooLarge,           // the picture does not fit a background (detail says why)
};

enum class Side { Source, Target };

struct Failure {
    Cause cause = Cause::None;
    Side side = Side::Source;
    std::string detail;  // more on the cause, or the whole text for Cause::PcxKind

    explicit operator bool() const { return cause != Cause::None; }
};

inline Failure sourceFailure(Cause cause, std::string detail = {}) {
    return {cause, Side::Source, std::move(detail)};
}
inline Failure targetFailure(Cause cause, std::string detail = {}) {
    return {cause, Side::Target, std::move(detail)};
}

// The text that follows "dorvane: NAME: " on standard error (English, no line end).
std::string describeFailure(const Failure& failure);

// The cause behind a file layer error on the DOS name `name`, the source or the target:
// an access refusal is told apart into a folder, a pipe or device, a read-only target and
// a plain refusal by looking at what the name is now.
Cause causeOfError(dos::DosError error, const std::string& name, Side side);

// The cause of a file layer error met while writing or reading an open file.
Cause causeOfIoError(dos::DosError error);

}  // namespace dorvane
