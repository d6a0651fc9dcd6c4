// The launcher template: read from TESSGEN.DAT into a table of bytes indexed by file
// offset, patched with the answers and the date, and written out as the launcher file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dos/clock.h"
#include "dos/console.h"
#include "dos/error.h"
#include "tessgen/launcher_answers.h"

namespace tessgen {

constexpr int SlotCount = 4501;
constexpr int ScratchSlot = 4500;  // the end pair of every range list writes only here
// The longest template the table takes with its output padded to 16 bytes.
constexpr int MaxTemplateLength = 4496;
constexpr uint8_t EofByte = 0x1A;  // ends a file read in text mode

// Slot k holds the byte at file offset k; every slot starts as 0x00.
struct TemplateImage {
    std::array<uint8_t, SlotCount> slots{};
};

// The offsets at which the launcher has the byte 0x1A, which the template cannot hold.
inline constexpr std::array<int, 10> eofBytePositions = {712,  810,  892,  1523, 1687,
                                                         1883, 2048, 2143, 2899, 3271};

// For answer field k, fieldRanges[k - 1] lists (start, end) pairs, both ends included,
// closed by the pair (ScratchSlot, ScratchSlot).
inline constexpr int NameRanges[] = {32, 47, 1456, 1471, 4500, 4500};
inline constexpr int IconNameRanges[] = {20, 23, 256, 259, 1236, 1239, 4500, 4500};
inline constexpr int IconNumberRanges[] = {24, 24, 260, 260, 1240, 1240, 4500, 4500};
inline constexpr int DescriptionRanges[] = {244, 250, 4500, 4500};
inline constexpr int ProgramPathRanges[] = {1050, 1073, 4500, 4500};
inline constexpr int ProgramDirRanges[] = {1078, 1093, 4500, 4500};
inline constexpr std::array<std::span<const int>, 6> fieldRanges = {
    NameRanges,        IconNameRanges,    IconNumberRanges,
    DescriptionRanges, ProgramPathRanges, ProgramDirRanges};

// How a file step ended: an empty failure on success, otherwise the fatal report's message.
struct StepResult {
    std::string failure;
    bool ok() const { return failure.empty(); }
};

// The fatal report's message for a DOS error class.
const char* fatalMessage(dos::DosError error);

// The places searched for the template, in order: the current directory, beside the
// running program, the data folder of an installation relative to the program
// (../share/geostools), and the data folder it was built to be installed in.
std::vector<std::string> templateLocations();

// The line for standard error when no place holds the template: TESSGEN.DAT and every
// folder searched, as a code page 437 text.
std::string missingTemplateNote();

// Loads the template from the first of templateLocations() that exists; a template
// that exists in the current directory but cannot be read is not passed over.
[[nodiscard]] StepResult loadTemplate(TemplateImage& image, int& lastIndex);
// Loads the template from one file.
[[nodiscard]] StepResult loadTemplateFile(TemplateImage& image, const std::string& name,
                                          int& lastIndex);
// Loads template bytes as text mode reads them: up to the first 0x1A, which ends the
// file. False, with the table untouched, when more than MaxTemplateLength bytes remain.
[[nodiscard]] bool loadTemplateBytes(TemplateImage& image, std::span<const uint8_t> bytes,
                                     int& lastIndex);

// Puts 0x1A back at every one of eofBytePositions.
void restoreEofBytes(TemplateImage& image);

// The directory part of a program path: the text before its last backslash, or empty.
std::string programDirOf(const std::string& programPath);

// Writes the fixed bytes, the month and day of `date`, derives answers.programDir and
// writes the six fields at their ranges (characters, then 0x00 to the range's end).
void patchTemplate(TemplateImage& image, LauncherAnswers& answers, dos::Date date);

// True when the DOS name holds a character that no DOS file name may hold.
bool isBadDosName(const std::string& dosName);
// The file name that a DOS name gives: upper-cased as DOS does (ü to Ü, ß stays), the
// filling blanks gone, extension .GEO ("MYAPP   " gives "MYAPP.GEO"); empty when no name
// part is left.
std::string launcherFileName(const std::string& dosName);

// Prints the name being saved and writes the template's bytes rounded up to a multiple
// of 16 as the launcher file, which replaces a file of that name only once it is complete
// (a symlink's file, the link kept); a failed save changes nothing. A read-only file of
// that name, a folder, a FIFO or a device is refused (access error). A name typed with a
// character that code page 437 lacks (`typedExactly` false) is a bad file name.
[[nodiscard]] StepResult saveLauncher(dos::Console& console, const TemplateImage& image,
                                      int lastIndex, const std::string& dosName,
                                      bool typedExactly = true);

}  // namespace tessgen
