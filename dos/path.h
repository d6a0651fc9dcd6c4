// DOS-style path names and their mapping onto the host file tree.
#pragma once

#include <string>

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

// Maps a DOS name onto a host path: the drive is dropped, '\' becomes '/', and every
// component that exists is matched exactly first, otherwise without regard to ASCII
// letter case. Components that do not exist keep the spelling given, so a new file takes
// the name the program chose.
std::string resolvePath(const std::string& dosName);

// Upper-cases the ASCII letters a to z only; every other byte stays as it is.
std::string upperAscii(std::string text);

// True when the two texts are equal without regard to ASCII letter case.
bool equalsIgnoreCase(const std::string& a, const std::string& b);

// The host folder that holds the running program's file (links resolved), where a program
// looks for the data files installed beside it; empty when it cannot be found.
std::string programFolder();

}  // namespace dos
