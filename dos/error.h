// The error classes that DOS file services report; programs map them to their messages.
#pragma once

namespace dos {

enum class DosError {
    None,
    FileNotFound,      // the file does not exist
    PathNotFound,      // a folder on the way does not exist (or is not a folder)
    AccessDenied,      // refused: read-only file, a folder of that name, no permission
    SharingViolation,  // the file is locked or busy
    TooManyFiles,      // no handle or folder entry left
    DiskFull,          // a write stored fewer bytes than asked
    BadName,           // the name itself is not acceptable
    NoMemory,
    IoError,  // any other failure of the device
};

// A short English description, for diagnostics.
const char* describe(DosError error);

}  // namespace dos
