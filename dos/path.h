// DOS-style path names and their mapping onto the host file tree. Inside the programs a
// DOS name is code page 437; the host's names are UTF-8, and resolvePath converts between
// them. A host name (see hostName) is the exception: a host path carried as a DOS name and
// used byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dos {

// The four pieces of a DOS path. `dir` keeps its trailing separator ("\PICS\"),
// `ext` keeps its leading point (".PCX"); missing pieces are empty.
struct PathParts {
    std::string drive;  // "C:" or ""
    std::string dir;
    std::string base;
    std::string ext;
};

// Splits a path; both '\' and '/' separate folders. The extension is the part from the
// last point of the last component on (a name beginning with a point has no extension).
PathParts splitPath(const std::string& path);

// Joins the pieces again; a separator is added behind a directory that lacks one, and a
// point in front of an extension that lacks one.
std::string joinPath(const PathParts& parts);

// Maps a DOS name onto a host path: the drive is dropped, '\' becomes '/', each component
// is written in UTF-8, and every component that exists is matched exactly first, otherwise
// without regard to DOS letter case against the folder's entries read as code page 437.
// Components that do not exist keep the spelling given, so a new file takes the name the
// program chose. A host name is returned as the bytes it holds.
std::string resolvePath(const std::string& dosName);

// Upper-cases the ASCII letters a to z only; every other byte stays as it is.
std::string upperAscii(std::string text);

// Upper-cases a code page 437 text as DOS does: a to z, and ü é ä ö å æ ñ ç become
// Ü É Ä Ö Å Æ Ñ Ç; every other byte (ß among them) stays as it is.
std::string upperDos(std::string text);

// True when the two code page 437 texts are equal without regard to DOS letter case.
bool equalsIgnoreCase(const std::string& a, const std::string& b);

// A command-line argument, UTF-8 on the host, as a DOS name: its code page 437 form. When
// the last component holds a character that code page 437 lacks (or one it shows only as a
// control byte's glyph), it is a bad name: nullopt. An argument that is not UTF-8, or whose
// folders alone hold such characters, becomes a host name, opened as the bytes it is.
std::optional<std::string> nameFromArgument(std::string_view argument);

// A host path (a result of resolvePath, a replaced file's real path, the program's folder)
// carried as a DOS name: every call of this layer uses its bytes as they are, so that a
// UTF-8 name is never converted a second time.
std::string hostName(std::string_view hostPath);
bool isHostName(std::string_view name);

// A DOS name as a code page 437 text to show: a host name without its mark, its UTF-8 as
// code page 437 where that has the character ('?' where not); other names as they are.
std::string displayName(const std::string& name);

// The folder that holds the running program's file (links resolved), where a program
// looks for the data files installed beside it, as a host name; empty when it cannot be
// found.
std::string programFolder();

}  // namespace dos
