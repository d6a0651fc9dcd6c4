// What the launcher builder says, byte for byte, as the tests expect to see it.
#pragma once

#include <string>

namespace dialogue_texts {

inline const std::string Title = "Tessary, v1.1\xC3\x9F by the geostools authors\n\n\n";
inline const std::string Q1 = "Enter Name to Appear in GeoManager (16 Char Max):";
inline const std::string Q2 = "Enter Icon Name (4 Char):";
inline const std::string Q3 = "Enter Icon Number (0-255):";
inline const std::string Q4 = "Enter a 7 Letter Description:";
inline const std::string Q5 = "Enter 'Drive:\\Path\\Filename.Ext' to Program (24 Char.):";
inline const std::string Confirm = "\n\nIs the Above Information Correct? Y/N\n";
inline const std::string AskName = "\n\nEnter 8 Letter DOS Name for Launcher:? ";
inline const std::string Redo = "Redo from start";
inline const std::string OutOfRange = "Out of Range, Please Re-Enter";
// What follows every fatal message.
inline const std::string Location = " in module TESSGEN at address 1D4B:02A6\n";
// What is shown after a DOS name that cannot name a file, before it is asked for again.
inline const std::string BadName = "\nBad file name\n";

// The exit code of a run that showed `out`: 1 after the fatal report, otherwise 0.
inline int exitCodeAfter(const std::string& out) {
    return out.find(Location) == std::string::npos ? 0 : 1;
}

}  // namespace dialogue_texts
