// Every text the painter shows on its prompt line, and the fatal ones it writes to standard
// error, each written once here however many places show it.
#pragma once

#include <string_view>

namespace pxmoor::messages {

// Errors (reportError), and the two a start-up file can end the program with.
inline constexpr std::string_view NoGeosFile = "File not found or no GEOS-file";
inline constexpr std::string_view IconNotFound = "Icon not found";
inline constexpr std::string_view CantSaveIcon = "Can't save icon (file might be corrupted)";
inline constexpr std::string_view CantCreateFile = "Can't create new file";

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

// Shown while the move mode runs (showMessage).
inline constexpr std::string_view MoveMode =
    "Move-Mode: Use cursor-keys to move picture, Return to exit";

}  // namespace pxmoor::messages
