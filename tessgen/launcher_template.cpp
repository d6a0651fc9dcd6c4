/*
 * Reads the launcher template into a table of byte slots, writes the answers over set positions
 * and saves the result as a .GEO file. The order of calls matters: loading fills the slots and
 * sets lastIndex, restoreEofBytes puts back bytes that loading cannot deliver, patchTemplate
 * writes the date and fields, and saveLauncher uses lastIndex to decide how much to write.
 * Failures travel as message texts, which the caller also compares to recognise a missing template
 * or a bad name.
 */
#include "tessgen/launcher_template.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "dos/file.h"
#include "dos/path.h"
#include "dos/replace.h"

namespace tessgen {

namespace {

constexpr const char* TemplateName = "TESSGEN.DAT";

// Reads an open template in text mode; the file is closed on every way out.
StepResult readTemplate(dos::File& file, TemplateImage& image, int& lastIndex) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[512];
    for (;;) {
        long long got = file.read(chunk, sizeof chunk);
        if (got < 0) {
            // Fetched before the close, so that the error reported is that of the read.
            dos::DosError error = file.lastError();
            (void)file.close();
            return {fatalMessage(error)};
        }
        if (got == 0) break;
        // The first EofByte ends the text: with one at offset 100 of the second full chunk, 512 +
        // 100 = 612 bytes are kept and reading stops.
        auto* end = std::find(chunk, chunk + got, EofByte);
        bytes.insert(bytes.end(), chunk, end);
        if (bytes.size() > size_t(MaxTemplateLength)) {
            (void)file.close();
            return {"TESSGEN.DAT is longer than 4496 bytes"};
        }
        if (end != chunk + got) break;
    }
    (void)file.close();  // only read from: nothing can be lost
    if (!loadTemplateBytes(image, bytes, lastIndex))
        return {"TESSGEN.DAT is longer than 4496 bytes"};
    return {};
}

}  // namespace

const char* fatalMessage(dos::DosError error) {
    switch (error) {
        case dos::DosError::None:
        case dos::DosError::FileNotFound:
            return "File not found";
        case dos::DosError::PathNotFound:
            return "Path not found";
        case dos::DosError::SharingViolation:
            return "Permission denied";
        case dos::DosError::TooManyFiles:
            return "Too many files";
        case dos::DosError::BadName:
            return "Bad file name";
        case dos::DosError::DiskFull:
            return "Disk full";
        case dos::DosError::NoMemory:
            return "Out of memory";
        case dos::DosError::AccessDenied:
        case dos::DosError::IoError:
            return "Path/File access error";
    }
    return "Path/File access error";
}

// The order is loadTemplate's search order. The first entry must stay the bare name, which means
// the current folder, because loadTemplate treats a failure there differently from the others.
std::vector<std::string> templateLocations() {
    std::vector<std::string> places{TemplateName};
    if (std::string folder = dos::programFolder(); !folder.empty()) {
        std::filesystem::path dir = folder;
        places.push_back((dir / TemplateName).string());
        places.push_back((dir / ".." / "share" / "geostools" / TemplateName).string());
    }
#ifdef TESSGEN_DATA_DIR
    places.push_back(dos::hostName(std::string(TESSGEN_DATA_DIR) + "/" + TemplateName));
#endif
    return places;
}

std::string missingTemplateNote() {
    std::string note = std::string("tessgen: ") + TemplateName + " not found in ";
    std::vector<std::string> places = templateLocations();
    for (size_t i = 0; i < places.size(); ++i) {
        if (i > 0) note += i + 1 < places.size() ? ", " : " or ";
        std::string folder = dos::displayName(places[i]);
        // Cuts the file name off the end, which counts on displayName keeping it there at the same
        // length. The bare name leaves an empty text.
        folder.resize(folder.size() - std::string_view(TemplateName).size());
        if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        note += folder.empty() ? "the current folder" : folder;
    }
    return note;
}

StepResult loadTemplate(TemplateImage& image, int& lastIndex) {
    std::vector<std::string> places = templateLocations();
    dos::DosError first = dos::DosError::None;
    dos::File file = dos::File::open(places[0], dos::AccessRead, dos::Create::No, &first);
    if (file.isOpen()) return readTemplate(file, image, lastIndex);
    // Only a file that is not there sends the search on, so a template that exists here but cannot
    // be opened is reported, not passed over. Errors from the later places are dropped in favour
    // of this first one.
    if (first != dos::DosError::FileNotFound) return {fatalMessage(first)};
    for (size_t i = 1; i < places.size(); ++i) {
        dos::DosError error;
        file = dos::File::open(places[i], dos::AccessRead, dos::Create::No, &error);
        if (file.isOpen()) return readTemplate(file, image, lastIndex);
    }
    return {fatalMessage(first)};
}

StepResult loadTemplateFile(TemplateImage& image, const std::string& name, int& lastIndex) {
    dos::DosError error;
    dos::File file = dos::File::open(name, dos::AccessRead, dos::Create::No, &error);
    if (!file.isOpen()) return {fatalMessage(error)};
    return readTemplate(file, image, lastIndex);
}

// On false neither image nor lastIndex is touched. Otherwise slots past the loaded bytes keep
// their values, and lastIndex names the last one filled: 100 bytes give 99, none gives -1.
bool loadTemplateBytes(TemplateImage& image, std::span<const uint8_t> bytes, int& lastIndex) {
    auto end = std::find(bytes.begin(), bytes.end(), EofByte);
    size_t length = size_t(end - bytes.begin());
    if (length > size_t(MaxTemplateLength)) return false;
    std::copy(bytes.begin(), end, image.slots.begin());
    lastIndex = int(length) - 1;
    return true;
}

void restoreEofBytes(TemplateImage& image) {
    for (int p : eofBytePositions) image.slots[size_t(p)] = EofByte;
}

// C:\GAMES\CHESS.EXE gives C:\GAMES, and C:\CHESS.EXE gives C: without its backslash. Blanks that
// pad the path after the file name fall away with it; a path with no backslash gives an empty
// text.
std::string programDirOf(const std::string& programPath) {
    size_t slash = programPath.rfind('\\');
    if (slash == std::string::npos) return {};
    return programPath.substr(0, slash);
}

void patchTemplate(TemplateImage& image, LauncherAnswers& answers, dos::Date date) {
    image.slots[8] = 0x01;
    image.slots[10] = 0x02;
    image.slots[12] = uint8_t(date.month);
    image.slots[14] = uint8_t(date.day);
    answers.programDir = programDirOf(answers.programPath);
    for (int k = 1; k <= 6; ++k) {
        const std::string& field = answers.field(k);
        std::span<const int> ranges = fieldRanges[size_t(k - 1)];
        // Each pair is an inclusive first and last slot, and the field starts afresh in each, so
        // one field can stand in several places. Five characters in a range 100 to 115 fill 100 to
        // 104 and leave zero bytes in 105 to 115; a longer field is cut at the range's end.
        for (size_t pair = 0; pair + 1 < ranges.size(); pair += 2) {
            int start = ranges[pair];
            for (int p = start; p <= ranges[pair + 1]; ++p) {
                size_t i = size_t(p - start);  // 0-based position in the field
                image.slots[size_t(p)] = i < field.size() ? uint8_t(field[i]) : 0x00;
            }
        }
    }
}

bool isBadDosName(const std::string& dosName) {
    static const std::string refused = "\"+,:;<=>[]|*?.";
    for (size_t i = 0; i < dosName.size(); ++i) {
        // As a signed char, a code above 127 would be negative and be refused below as a control
        // character.
        auto c = (unsigned char)dosName[i];
        if (c == ':' && i == 1) {
            char d = dosName[0];
            if ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) continue;  // a drive
        }
        if (c < 0x20 || refused.find(char(c)) != std::string::npos) return true;
    }
    return false;
}

// Drops only the blanks at the end: "C:GAME  " gives "C:GAME.GEO", while "MY GAME " keeps its
// inner blank. A drive or folder with nothing after it gives an empty text, which saveLauncher
// reports as a bad name.
std::string launcherFileName(const std::string& dosName) {
    std::string name = dos::upperDos(dosName);
    size_t baseStart = 0;
    if (name.size() >= 2 && name[1] == ':') baseStart = 2;
    size_t sep = name.find_last_of("\\/");
    if (sep != std::string::npos && sep + 1 > baseStart) baseStart = sep + 1;
    std::string base = name.substr(baseStart);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base.empty()) return {};
    return name.substr(0, baseStart) + base + ".GEO";
}

StepResult saveLauncher(dos::Console& console, const TemplateImage& image, int lastIndex,
                        const std::string& dosName, bool typedExactly) {
    console.writeLine();
    console.writeLine("Saving as: " + dosName + ".Geo");
    std::string fileName = launcherFileName(dosName);
    if (!typedExactly || isBadDosName(dosName) || fileName.empty())
        return {fatalMessage(dos::DosError::BadName)};

    // The launcher is written as a new file and put in place whole, so a failed write
    // leaves an existing launcher as it was.
    dos::DosError error;
    dos::ReplaceOptions options;
    options.tempPrefix = "TG";  // the name of a temporary where one is needed: TGxxxxxx.TMP
    dos::Replacement launcher = dos::Replacement::begin(fileName, options, &error);
    if (!launcher.isOpen()) return {fatalMessage(error)};
    dos::File& file = launcher.file();
    // Whole groups of 16 slots; the table has room for the last group of the longest
    // template that loading accepts.
    size_t length = size_t(std::clamp(lastIndex + 1, 0, MaxTemplateLength));
    // Rounds up: a length of 100 gives 112, so slots 100 to 111 go out as they stand in the image.
    // A length of 0 stays 0 and the loop writes nothing.
    size_t n = (length + 15) / 16 * 16;
    for (size_t group = 0; group < n; group += 16)
        if (file.write(image.slots.data() + group, 16) < 0) return {fatalMessage(file.lastError())};
    if (dos::DosError committed = launcher.commit(); committed != dos::DosError::None)
        return {fatalMessage(committed)};
    return {};
}

}  // namespace tessgen
