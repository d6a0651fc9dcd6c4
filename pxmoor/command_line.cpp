/*
 * Turns the argument words into one CommandLine without touching a file or the terminal.
 * parseCommandLine walks the words once, gathering names, the picture option and the icon type,
 * and after the loop checks that they fit together. Help, version and errors met on the way return
 * at once. A refusal is a CommandLine with `error` set and the action left at its default, so a
 * caller must look at `error` before it acts on the rest.
 */
#include "pxmoor/command_line.h"

#include <optional>
#include <utility>
#include <vector>

namespace pxmoor {

namespace {

CommandLine usageError(std::string text) {
    CommandLine line;
    line.error = std::move(text);
    return line;
}

CommandLine actionOnly(CommandLineAction action) {
    CommandLine line;
    line.action = action;
    return line;
}

// A refused line of the picture commands: what is wrong, then where the help is.
CommandLine pictureError(const std::string& what) {
    return usageError("pxmoor: " + what + "\nTry 'pxmoor --help' for more information.\n");
}

// Names match exactly, so "VGA" is refused; the empty result lets the caller word the message.
std::optional<PictureIconType> iconTypeNamed(std::string_view name) {
    if (name == "vga") return PictureIconType::Vga;
    if (name == "mono") return PictureIconType::Mono;
    if (name == "cga") return PictureIconType::Cga;
    return std::nullopt;
}

}  // namespace

// `args` must not hold the program's own name, as it would be counted as a file name.
CommandLine parseCommandLine(std::span<const std::string_view> args) {
    std::vector<std::string_view> names;
    bool optionsEnded = false;
    std::string_view pictureOption;  // "--export" or "--import" once given
    std::optional<std::string_view> typeName;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // An empty word counts as a name, while a lone "-" goes on to be refused as an unknown
        // option.
        if (!optionsEnded && !arg.empty() && arg.front() == '-') {
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            // Returning here skips the checks after the loop, so "a b c --help" still shows the
            // help; an unknown option before it is reported first.
            if (arg == "--help" || arg == "-h") return actionOnly(CommandLineAction::Help);
            if (arg == "--version") return actionOnly(CommandLineAction::Version);
            if (arg == "--export" || arg == "--import") {
                // Only the mix is refused; giving the same option twice is harmless.
                if (!pictureOption.empty() && pictureOption != arg)
                    return pictureError("--export and --import cannot be given together");
                pictureOption = arg;
                continue;
            }
            if (arg == "--type") {
                if (i + 1 == args.size())
                    return pictureError("option '--type' needs vga, mono or cga");
                // The next word is taken whatever it looks like, so "--type --help" names a type
                // "--help". The last type given wins.
                typeName = args[++i];
                continue;
            }
            if (arg.starts_with("--type=")) {
                // 7 is the length of "--type=". With nothing after it the name is empty but still
                // counts as given, so it is refused later.
                typeName = arg.substr(7);
                continue;
            }
            return usageError("pxmoor: unknown option '" + std::string(arg) +
                              "'\nTry 'pxmoor --help' for more information.\n");
        }
        names.push_back(arg);
    }
    if (pictureOption.empty()) {
        if (typeName) return pictureError("--type goes with --export or --import");
        if (names.size() != 1) return usageError(std::string(SyntaxLine));
        CommandLine line = actionOnly(CommandLineAction::Paint);
        line.file = std::string(names.front());
        return line;
    }
    CommandLine line;
    // Without --type, iconType keeps the default that CommandLine gives it.
    if (typeName) {
        const std::optional<PictureIconType> type = iconTypeNamed(*typeName);
        if (!type)
            return pictureError("unknown icon type '" + std::string(*typeName) +
                                "' (vga, mono or cga)");
        line.iconType = *type;
    }
    // Names are counted after the loop, so options may stand before, between or after them; the
    // order of the two names decides which is the application and which the picture.
    if (names.size() != 2)
        return pictureError(std::string(pictureOption) + " needs two names: APP.GEO ICON.PNG");
    line.action =
        pictureOption == "--export" ? CommandLineAction::Export : CommandLineAction::Import;
    line.file = std::string(names[0]);
    line.picture = std::string(names[1]);
    return line;
}

// The pieces join into one string literal, which lasts for the whole run, so the returned view
// stays valid.
std::string_view helpText() {
    return "Usage: pxmoor [OPTION]... FILE\n"
           "  or:  pxmoor --export FILE PICTURE.PNG [--type vga|mono|cga]\n"
           "  or:  pxmoor --import FILE PICTURE.PNG [--type vga|mono|cga]\n"
           "Paints the icons of the GEOS application FILE with the keyboard, in a terminal\n"
           "of at least 80 columns and 42 rows that addresses the cursor and shows 16\n"
           "colours. --export writes an icon of FILE as a PNG picture; --import puts a PNG\n"
           "picture into FILE as that icon, keeping the previous file as a .bak backup.\n"
           "Neither needs a terminal.\n"
           "\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "      --export   write the icon of FILE into PICTURE.PNG\n"
           "      --import   put the picture PICTURE.PNG into FILE as the icon\n"
           "      --type T   the icon --export and --import use: vga (the default), mono\n"
           "                 or cga\n"
           "  --             end of the options: a FILE beginning with '-' follows\n"
           "\n"
           "Exit status: 0 after the painter ended or the picture was written, 1 when\n"
           "--export or --import failed, 2 for a wrong command line, 99 when FILE or the\n"
           "terminal cannot be used.\n"
           "See man pxmoor for the keys and the screen.\n";
}

std::string versionText(std::string_view version) {
    return "pxmoor (geostools) " + std::string(version) + "\n";
}

}  // namespace pxmoor
