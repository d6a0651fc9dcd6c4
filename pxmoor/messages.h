// Every text the painter shows on its prompt line, and the fatal ones it writes to standard
// error, each written once here however many places show it.
#pragma once

#include <string_view>

#include "dos/error.h"

namespace pxmoor::messages {

// Errors (reportError), and the two a start-up file can end the program with.
inline constexpr std::string_view NoGeosFile = "File not found or no GEOS-file";
inline constexpr std::string_view IconNotFound = "Icon not found";
inline constexpr std::string_view CantSaveIcon = "Can't save icon (file might be corrupted)";
inline constexpr std::string_view CantCreateFile = "Can't create new file";
// L of a PNG picture that cannot be read or is larger than an icon can be.
inline constexpr std::string_view CantLoadPicture = "Can't load picture";

// Yes/no questions (askYesNo).
inline constexpr std::string_view AskTerminate = "Terminate program";
inline constexpr std::string_view AskErase = "Really erase icon";
inline constexpr std::string_view AskSaveSame = "Save in same file";
inline constexpr std::string_view AskSaveExisting = "Save in existing file";
inline constexpr std::string_view AskAdjust = "Adjust icon to standard-size";

// The key question (askKey) and the typed lines (askLine).
inline constexpr std::string_view AskIconType = "Which icon-type (V)ga, (M)onochrome, (C)ga";
inline constexpr std::string_view AskFileName = "Filename";
inline constexpr std::string_view AskToken = "4-letter icon-name";

// Causes, shown after an error's own text when one is known.
inline constexpr std::string_view CauseNoSuchFile = "no such file";
inline constexpr std::string_view CauseNoSuchFolder = "no such folder";
// A refused open or save: the file layer does not tell a file without permission from one
// that is no plain file (a FIFO, a device), nor a file without write permission bits from
// one this user may not write.
inline constexpr std::string_view CausePermission = "permission denied or not a file";
inline constexpr std::string_view CauseReadOnly = "read-only file or no permission";
inline constexpr std::string_view CauseFolder = "a folder, not a file";
inline constexpr std::string_view CauseBusy = "file is busy";
inline constexpr std::string_view CauseTooManyFiles = "too many open files";
inline constexpr std::string_view CauseDiskFull = "disk full";
inline constexpr std::string_view CauseBadName = "bad file name";
inline constexpr std::string_view CauseLacksCharacter = "a character DOS names lack";
inline constexpr std::string_view CauseNoMemory = "out of memory";
inline constexpr std::string_view CauseIoError = "input/output error";
inline constexpr std::string_view CauseNotGeos = "not a GEOS file";

// The cause to show for a failure the file layer reported (empty for none); `writing` for
// a save or a copy, where a refused file is one that may not be written.
constexpr std::string_view causeOf(dos::DosError error, bool writing) {
    switch (error) {
        case dos::DosError::None:
            return {};
        case dos::DosError::FileNotFound:
            return CauseNoSuchFile;
        case dos::DosError::PathNotFound:
            return CauseNoSuchFolder;
        case dos::DosError::AccessDenied:
            return writing ? CauseReadOnly : CausePermission;
        case dos::DosError::SharingViolation:
            return CauseBusy;
        case dos::DosError::TooManyFiles:
            return CauseTooManyFiles;
        case dos::DosError::DiskFull:
            return CauseDiskFull;
        case dos::DosError::BadName:
            return CauseBadName;
        case dos::DosError::NoMemory:
            return CauseNoMemory;
        case dos::DosError::IoError:
            return CauseIoError;
    }
    return {};
}

// Shown while the move mode runs (showMessage).
inline constexpr std::string_view MoveMode =
    "Move-Mode: Use cursor-keys to move picture, Return to exit";

}  // namespace pxmoor::messages
