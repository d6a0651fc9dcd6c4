/*
 * Turns the program's arguments into one run of a conversion and its messages. parseCommandLine
 * reads the arguments in one pass, derives the direction from the two names and only then rejects
 * what does not fit that direction. runConverter acts on the result: help, version and usage
 * errors end the run before a file is touched, otherwise it makes DOS names of both arguments and
 * calls one of three conversions. What a failed conversion leaves in its Failure becomes the
 * message. Text is appended to the caller's strings, and the exit code is the return value.
 */
#include "dorvane/converter_cli.h"

#include <optional>

#include "dorvane/background_to_pcx.h"
#include "dorvane/failure.h"
#include "dorvane/pcx.h"
#include "dorvane/pcx_to_background.h"
#include "dorvane/png_to_background.h"
#include "dos/path.h"

namespace dorvane {

// A macro rather than a constant, because adjacent string literals join at compile time: UsageText
// and HelpText both start with this same block, and a change here reaches both.
#define DORVANE_USAGE                                           \
    "\n"                                                        \
    "DORVANE 2.1 beta - by the geostools authors, 2026\n"       \
    "GEOS-Backgrounds in PCX-Dateien umwandeln und umgekehrt\n" \
    "\n"                                                        \
    "Syntax: DORVANE [/I] <GEOSfile> <PCXfile.PCX>\n"           \
    "        DORVANE [/I] <PCXfile.PCX> <GEOSfile>\n"           \
    "          /I    Invertieren der Grafik\n"

const char* const UsageText = DORVANE_USAGE;

const char* const HelpText = DORVANE_USAGE
    "\n"
    "Converts a GEOS background to a PCX or PNG picture, or a picture to a new GEOS\n"
    "background; \".PCX\" in the first name, or a first name ending in \".PNG\", chooses\n"
    "the direction. A second name ending in \".PNG\" makes a PNG, any other a PCX.\n"
    "A picture of more than 16 colours is reduced to the 16 standard colours.\n"
    "\n"
    "Options:\n"
    "  /I, -i, -I   invert the picture (monochrome only); as the first argument\n"
    "  --nearest    picture to background: the nearest colour for each pixel, without\n"
    "               spreading the difference to its neighbours (dithering)\n"
    "  --mono       picture to background: a monochrome background from any picture\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n"
    "  --           end of the options: a name after it may begin with \"-\"\n"
    "  -            as the second name: write the PCX to standard output\n"
    "\n"
    "See man dorvane.\n";

#undef DORVANE_USAGE

const char* const ErrorLine = "Fehler - Eine der Dateien fehlt oder hat falsches Format.";

// Both macros must expand to string literals, since the line is joined by literal concatenation.
std::string versionText() {
    return "dorvane (" DORVANE_PROJECT ") " DORVANE_VERSION "\n";
}

namespace {

// A name as the direction rules read it: the DOS name when it is one, upper-cased.
std::string upperName(const std::string& typed) {
    std::optional<std::string> name = dos::nameFromArgument(typed);
    return dos::upperDos(name ? dos::displayName(*name) : typed);
}

// Expects a name already upper-cased. The length is tested first because size() - 4 would wrap
// round for a shorter name; ".PNG" alone has length 4 and counts.
bool endsInPng(const std::string& upper) {
    return upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".PNG") == 0;
}

// The designed option: "/I" or "-I" in any case; the slash form may go on with any
// characters (/IX counts), the dash form is exactly two characters, as Linux options are.
bool isInvertOption(const std::string& a) {
    // The length test guards a[1]. "/I", "/ix" and "-i" pass, "-ix" and "/" do not.
    if (a.size() < 2 || (a[1] != 'I' && a[1] != 'i')) return false;
    return a[0] == '/' || (a[0] == '-' && a.size() == 2);
}

// Works on a copy of what was read so far and marks it as a usage error. An empty problem means
// that the usage text is printed without a line on standard error.
CommandLine usageError(CommandLine cl, std::string problem) {
    cl.usage = true;
    cl.problem = std::move(problem);
    return cl;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    // The value without the option; a leading /I replaces it with MonoXorKeep. Whichever is set
    // goes to the conversion in both directions.
    cl.monoXor = MonoXorInvert;
    std::vector<std::string> names;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Tested before the dash options, so that a leading "-i" is not refused below. In any
        // later place "/I" has no dash and is taken as a file name: "A /I B" gives three names and
        // a usage error.
        if (i == 0 && isInvertOption(a)) {
            cl.monoXor = MonoXorKeep;
            continue;
        }
        if (options && a == "--") {
            options = false;
            continue;
        }
        // "-" alone is a name (standard output); everything else with a dash is an option.
        if (options && a.size() >= 2 && a[0] == '-') {
            // Help and version return at once, so the arguments after them are not looked at:
            // "--help --bogus" shows the help, while "--bogus --help" is a usage error.
            if (a == "-h" || a == "--help") {
                cl.help = true;
                return cl;
            }
            if (a == "--version") {
                cl.version = true;
                return cl;
            }
            if (a == "--nearest" || a == "--mono") {
                (a == "--mono" ? cl.mono : cl.nearest) = true;
                continue;
            }
            // Only reached when the option is not the first argument; it gets its own message
            // because the option itself is known.
            if (isInvertOption(a))
                return usageError(cl, "option '" + a + "' must come before the file names");
            return usageError(cl, "unknown option '" + a + "'");
        }
        names.push_back(a);
    }
    if (names.size() < 2) return usageError(cl, "");
    if (names.size() > 2)
        return usageError(cl, std::to_string(names.size()) +
                                  " file names given; it takes two, the source and the target");
    cl.first = names[0];
    cl.second = names[1];
    // A name that cannot be a DOS name fails later; its direction is read from its letters.
    const std::string first = upperName(cl.first);
    // Looked for anywhere in the name, while ".PNG" must end it. Both flags can be set for one
    // name; runConverter tests pngSource first, so such a file is read as a PNG.
    cl.pcxToBackground = first.find(".PCX") != std::string::npos;
    cl.pngSource = endsInPng(first);
    // toBackground() reads the two flags set just above, so this must come after them. It stays
    // false when a background is being made, whatever the second name ends in.
    cl.pngPicture = !cl.toBackground() && endsInPng(upperName(cl.second));
    // Compares the name alone, so a "-" given after "--" still means standard output.
    cl.toStandardOutput = cl.second == StandardOutputName;
    if (cl.first == StandardOutputName)
        return usageError(cl, "the source cannot be standard input ('-'): give its file name");
    // These checks wait until the whole line is read, because the direction depends on the first
    // name, which may follow the options. With both options given, the message names --mono.
    if ((cl.nearest || cl.mono) && !cl.toBackground())
        return usageError(cl, std::string(cl.mono ? "--mono" : "--nearest") +
                                  " applies only where a picture is made into a background");
    if (cl.toStandardOutput && cl.toBackground())
        return usageError(cl,
                          "a background cannot be written to standard output ('-'): it is "
                          "written with seeks, so give a file name");
    return cl;
}

int runConverter(const std::vector<std::string>& args, std::string& out, std::string& err) {
    CommandLine cl = parseCommandLine(args);
    // At most one of help, version and usage is set, as the parser returns as soon as it sets one.
    // The names may be empty in these cases, so nothing below may run.
    if (cl.help) {
        out += HelpText;
        return ExitOk;
    }
    if (cl.version) {
        out += versionText();
        return ExitOk;
    }
    if (cl.usage) {
        out += UsageText;
        if (!cl.problem.empty()) err += "dorvane: " + cl.problem + "\n";
        return ExitUsage;
    }
    // Standard output that carries the picture gets no text mixed into it.
    std::string& errorLine = cl.toStandardOutput ? err : out;
    // Reports one failure in two parts, the fixed line and the line with name and cause, and
    // returns the exit code so that a caller can return its result directly.
    auto fail = [&](const std::string& shown, const Failure& why) {
        errorLine += ErrorLine;
        errorLine += '\n';
        err += "dorvane: " + shown + ": " + describeFailure(why) + "\n";
        return ExitFailed;
    };
    // The names as DOS names (code page 437), both checked before anything is opened.
    std::optional<std::string> source = dos::nameFromArgument(cl.first);
    if (!source) return fail(cl.first, sourceFailure(Cause::BadName));
    // The picture for standard output goes through the device that stands for it.
    std::optional<std::string> target = cl.toStandardOutput
                                            ? std::optional<std::string>("/dev/stdout")
                                            : dos::nameFromArgument(cl.second);
    if (!target) return fail(cl.second, targetFailure(Cause::BadName));

    Failure why;
    ReductionChoice choice;
    // The reduction choice is handed only to the two conversions that make a background; the
    // parser has refused --nearest and --mono for the other direction.
    choice.how = cl.nearest ? pictures::Reduction::Nearest : pictures::Reduction::Diffuse;
    choice.mono = cl.mono;
    int result = cl.pngSource ? convertPngToBackground(*source, *target, cl.monoXor, choice, &why)
                 : cl.pcxToBackground
                     ? convertPcxToBackground(*source, *target, cl.monoXor, choice, &why)
                     : convertBackgroundToPicture(
                           *source, *target, cl.monoXor,
                           cl.pngPicture ? PictureFormat::Png : PictureFormat::Pcx, &why);
    if (result == 0) return ExitOk;
    // Standard error is the host's: the name as typed, byte for byte.
    if (why.side == Side::Source) return fail(cl.first, why);
    // The device name used for the target is not shown, nor the bare "-" that was typed.
    return fail(cl.toStandardOutput ? "standard output" : cl.second, why);
}

// For a picture sent to standard output the fixed error line goes to err too, so here only the
// exit code tells of such a failure.
int runConverter(const std::vector<std::string>& args, std::string& out) {
    std::string err;
    return runConverter(args, out, err);
}

}  // namespace dorvane
