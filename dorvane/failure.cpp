/*
 * Puts the reasons for a failed conversion into words and translates the file layer's errors into
 * those reasons. causeOfError serves errors tied to a name and may look at the file system to
 * explain a refusal, while causeOfIoError needs only the error, for a file that is already open.
 * The resulting Cause, with its side and detail in a Failure, is what describeFailure turns into
 * text.
 */
#include "dorvane/failure.h"

#include "dos/file.h"
#include "dos/path.h"

namespace dorvane {

namespace {

// The switch has no default, so a compiler that warns of unhandled enumerators points out a new
// Cause that lacks a text.
const char* baseText(Cause cause) {
    switch (cause) {
        case Cause::None:
            return "no error";
        case Cause::NotFound:
            return "no such file";
        case Cause::PathNotFound:
            return "no such folder on its path";
        case Cause::AccessDenied:
            return "permission denied";
        case Cause::Folder:
            return "is a folder";
        case Cause::NotRegular:
            return "not a regular file";
        case Cause::ReadOnly:
            return "read-only file";
        case Cause::NoRoom:
            return "no new file can be made there (disk or folder full, or too many open files)";
        case Cause::DiskFull:
            return "disk full";
        case Cause::IoError:
            return "input/output error";
        case Cause::NoMemory:
            return "out of memory";
        case Cause::BadName:
            return "the name holds a character that DOS file names cannot have";
        case Cause::NotBackground:
            return "not a GEOS background";
        case Cause::DamagedBackground:
            return "damaged GEOS background";
        case Cause::NotPcx:
            return "not a PCX file";
        case Cause::PcxKind:
            return "a kind of PCX it does not take";
        case Cause::DamagedPcx:
            return "damaged PCX header";
        case Cause::NotPng:
            return "not a PNG file";
        case Cause::DamagedPng:
            return "damaged PNG file";
        case Cause::Truncated:
            return "truncated file";
        case Cause::TooLarge:
            return "picture too large for a background";
    }
    // Reached only by a value that has no case above.
    return "failed";
}

}  // namespace

std::string describeFailure(const Failure& failure) {
    // For this cause the detail is the whole message; without one, the base text stands in.
    // Elsewhere the detail goes in brackets: Truncated with "row 12" gives "truncated file (row
    // 12)".
    if (failure.cause == Cause::PcxKind && !failure.detail.empty()) return failure.detail;
    std::string text = baseText(failure.cause);
    if (!failure.detail.empty()) text += " (" + failure.detail + ")";
    return text;
}

Cause causeOfError(dos::DosError error, const std::string& name, Side side) {
    switch (error) {
        case dos::DosError::None:
            return Cause::None;
        case dos::DosError::FileNotFound:
            return Cause::NotFound;
        case dos::DosError::PathNotFound:
            return Cause::PathNotFound;
        // The one error that leaves the switch, as it needs the look at the name below.
        case dos::DosError::AccessDenied:
            break;
        case dos::DosError::SharingViolation:
            return Cause::AccessDenied;
        case dos::DosError::TooManyFiles:
            return Cause::NoRoom;
        case dos::DosError::DiskFull:
            return Cause::DiskFull;
        case dos::DosError::BadName:
            return Cause::BadName;
        case dos::DosError::NoMemory:
            return Cause::NoMemory;
        case dos::DosError::IoError:
            return Cause::IoError;
    }
    // The file layer gives one class for every refusal; what the name is tells them apart.
    // Only looked at after the failure, so it decides nothing but the message.
    const dos::NameInfo info = dos::inspectName(name);
    // The refusal came first, so a name that cannot be found now is still reported as refused and
    // not as a missing file.
    if (info.kind == dos::NameKind::Missing) return Cause::AccessDenied;
    if (info.kind == dos::NameKind::Folder) return Cause::Folder;
    // Missing names and folders are already dealt with, so what is left here is neither of them
    // nor a plain file.
    if (info.kind != dos::NameKind::File) return Cause::NotRegular;
    // Being read-only explains a refusal only for the file to be written; a refused source stays
    // "permission denied".
    if (side == Side::Target && info.readOnly) return Cause::ReadOnly;
    return Cause::AccessDenied;
}

Cause causeOfIoError(dos::DosError error) {
    switch (error) {
        case dos::DosError::DiskFull:
            return Cause::DiskFull;
        case dos::DosError::NoMemory:
            return Cause::NoMemory;
        case dos::DosError::TooManyFiles:
            return Cause::NoRoom;
        case dos::DosError::AccessDenied:
            return Cause::AccessDenied;
        // Everything else counts as a device failure, even DosError::None, so call this only after
        // an operation has failed.
        default:
            return Cause::IoError;
    }
}

}  // namespace dorvane
