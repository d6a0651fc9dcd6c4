// The launcher builder's dialogue: title, five questions, the summary with its Y/N wait,
// the DOS-name question, and the main flow that ties them to the template steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/console.h"
#include "tessgen/launcher_answers.h"

namespace tessgen {

// Clears the screen and prints the title line and two empty lines.
void printTitle(dos::Console& console);

// Prints the prompt (and "? " when questionMark is set) and reads answer lines until one
// holds a single item, printing "Redo from start" after each that does not. Nothing when
// the input ends.
std::optional<std::string> readAnswer(dos::Console& console, std::string_view prompt,
                                      bool questionMark);

// Asks questions 1 to 5 and fills fields 1 to 5; false when the input ends.
bool askAnswers(dos::Console& console, LauncherAnswers& answers);

// Shows the summary and waits for Y, y, N or n, which it returns; every other key is
// ignored. 0 when the input ends.
char confirmAnswers(dos::Console& console, const LauncherAnswers& answers);

// Asks for the launcher's DOS name: 8 characters, cut or blank-padded. Whether every typed
// character has its code page 437 byte is then the console's lastLineExact().
std::optional<std::string> askDosName(dos::Console& console);

// The exit code after the fatal report.
constexpr int ExitFailure = 1;

// The whole program: template, question cycles until Y, patch, DOS name (asked again after
// "Bad file name"), save. Exit code 0 once the launcher is written; every other failure
// ends in the fatal report and ExitFailure. A missing template's report is preceded by a
// line on standard error that names every place searched.
int runLauncherBuilder(dos::Console& console);

}  // namespace tessgen
