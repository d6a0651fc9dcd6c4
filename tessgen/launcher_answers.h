// The launcher builder's six answer fields, numbered 1 to 6 as the template patch uses them.
#pragma once

#include <cstddef>
#include <string>

namespace tessgen {

// Widths of the fields as the dialogue stores them.
constexpr size_t NameMaxWidth = 16;
constexpr size_t IconNameWidth = 4;
constexpr size_t DescriptionWidth = 7;
constexpr size_t ProgramPathWidth = 24;
constexpr size_t DosNameWidth = 8;

// Texts are code page 437 bytes, kept as typed (no case conversion, no checks).
struct LauncherAnswers {
    std::string name;         // 1: at most 16 characters
    std::string iconName;     // 2: exactly 4 characters
    std::string iconNumber;   // 3: exactly 1 character; its code is the icon number
    std::string description;  // 4: exactly 7 characters
    std::string programPath;  // 5: exactly 24 characters
    std::string programDir;   // 6: derived from programPath when the template is patched

    // Field k (1 to 6).
    const std::string& field(int k) const {
        switch (k) {
            case 1:
                return name;
            case 2:
                return iconName;
            case 3:
                return iconNumber;
            case 4:
                return description;
            case 5:
                return programPath;
            default:
                return programDir;
        }
    }
};

}  // namespace tessgen
