/*
 * Runs the program from the title to the saved launcher. The template is loaded first, so a
 * missing one ends the run before any question is asked. The questions then repeat until the
 * summary is confirmed, the image is patched once, and the DOS name is asked for until the save
 * succeeds or fails for a reason other than the name. An ended input travels up as an empty
 * optional, false or 0, and runLauncherBuilder turns it into the fatal report.
 */
#include "tessgen/launcher_dialogue.h"

#include "dos/clock.h"
#include "tessgen/answer_text.h"
#include "tessgen/fatal_report.h"
#include "tessgen/launcher_template.h"

namespace tessgen {

namespace {

constexpr const char* Version = "v1.1\xE1";
constexpr const char* AuthorNotice = "by the geostools authors";
// What the report says when a pipe ends before the dialogue does.
constexpr const char* InputEnded = "Input past end";

}  // namespace

void printTitle(dos::Console& console) {
    console.clearScreen();
    console.writeLine(std::string("Tessary, ") + Version + " " + AuthorNotice);
    console.writeLine();
    console.writeLine();
}

// The prompt goes to readLine on every round, so after a refused line, such as A,B with its second
// item, the same question is shown again.
std::optional<std::string> readAnswer(dos::Console& console, std::string_view prompt,
                                      bool questionMark) {
    std::string shown(prompt);
    if (questionMark) shown += "? ";
    for (;;) {
        std::string line;
        if (!console.readLine(line, shown)) return std::nullopt;
        if (std::optional<std::string> answer = parseAnswer(line)) return answer;
        console.writeLine("Redo from start");
    }
}

bool askAnswers(dos::Console& console, LauncherAnswers& answers) {
    auto name = readAnswer(console, "Enter Name to Appear in GeoManager (16 Char Max):", false);
    if (!name) return false;
    // Only cut, not padded like the other texts: patchTemplate fills the slots after a short name
    // with zero bytes, where padding would put blanks.
    answers.name = name->substr(0, NameMaxWidth);

    auto iconName = readAnswer(console, "Enter Icon Name (4 Char):", false);
    if (!iconName) return false;
    answers.iconName = fitAnswer(*iconName, IconNameWidth);

    for (;;) {
        auto number = readAnswer(console, "Enter Icon Number (0-255):", false);
        if (!number) return false;
        // Text that does not begin with a number reads as 0, so an empty answer picks icon 0. The
        // range test comes before the rounding: 2.5 gives 2, while 255.3 gives -1 and is asked
        // again.
        int code = iconNumberOf(answerNumber(*number));
        if (code >= 0) {
            answers.iconNumber = std::string(1, char(code));
            break;
        }
        console.writeLine("Out of Range, Please Re-Enter");
    }

    auto description = readAnswer(console, "Enter a 7 Letter Description:", false);
    if (!description) return false;
    answers.description = fitAnswer(*description, DescriptionWidth);

    auto path =
        readAnswer(console, "Enter 'Drive:\\Path\\Filename.Ext' to Program (24 Char.):", false);
    if (!path) return false;
    answers.programPath = fitAnswer(*path, ProgramPathWidth);
    return true;
}

char confirmAnswers(dos::Console& console, const LauncherAnswers& answers) {
    printTitle(console);
    // Goes through unsigned char because a plain char may be signed and would show icon 200 as
    // -56.
    int code = answers.iconNumber.empty() ? 0 : (unsigned char)answers.iconNumber[0];
    console.writeLine("GeoManger Name............" + answers.name);
    console.writeLine("Icon Name, Number........." + answers.iconName + ", " +
                      std::to_string(code) + " ");
    console.writeLine("Description..............." + answers.description);
    console.writeLine("Drive:\\Path\\FileName.Ext.." + answers.programPath);
    console.writeLine();
    console.writeLine();
    console.writeLine("Is the Above Information Correct? Y/N");
    for (;;) {
        int key = console.readKey();
        if (key == dos::KeyEndOfInput) return 0;
        if (key == 'Y' || key == 'y' || key == 'N' || key == 'n') return char(key);
    }
}

std::optional<std::string> askDosName(dos::Console& console) {
    auto name = readAnswer(console, "Enter 8 Letter DOS Name for Launcher:", true);
    if (!name) return std::nullopt;
    return fitAnswer(*name, DosNameWidth);
}

int runLauncherBuilder(dos::Console& console) {
    TemplateImage image;
    printTitle(console);
    int lastIndex = -1;
    if (StepResult loaded = loadTemplate(image, lastIndex); !loaded.ok()) {
        if (loaded.failure == fatalMessage(dos::DosError::FileNotFound))
            console.writeErrorLine(missingTemplateNote());
        reportFatal(console, loaded.failure);
        return ExitFailure;
    }
    // Has to follow the loading, which stops at the first EofByte and so cannot bring in such
    // bytes itself.
    restoreEofBytes(image);

    LauncherAnswers answers;
    for (;;) {
        printTitle(console);
        if (!askAnswers(console, answers)) {
            reportFatal(console, InputEnded);
            return ExitFailure;
        }
        char key = confirmAnswers(console, answers);
        if (key == 0) {
            reportFatal(console, InputEnded);
            return ExitFailure;
        }
        // After N or n the loop asks all five questions again and overwrites their fields.
        if (key == 'Y' || key == 'y') break;
    }

    patchTemplate(image, answers, dos::today());
    console.writeLine();
    console.writeLine();
    // A name that cannot name a file is asked for again; the answers and the patched
    // template stay. Every other failure of the save is fatal.
    const std::string badName = fatalMessage(dos::DosError::BadName);
    for (;;) {
        std::optional<std::string> dosName = askDosName(console);
        if (!dosName) {
            reportFatal(console, InputEnded);
            return ExitFailure;
        }
        // lastLineExact() speaks of the line read last, so it is asked before anything else is
        // read.
        StepResult saved =
            saveLauncher(console, image, lastIndex, *dosName, console.lastLineExact());
        if (saved.ok()) return 0;
        if (saved.failure != badName) {
            reportFatal(console, saved.failure);
            return ExitFailure;
        }
        console.writeLine();
        console.writeLine(badName);
    }
}

}  // namespace tessgen
