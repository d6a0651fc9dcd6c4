// pxmoor's command line: the rules of parseCommandLine as a table, and the built program
// answering --help, --version and refused lines before it touches the terminal.
#include "pxmoor/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "testkit/run.h"
#include "testkit/temp_dir.h"

namespace {

using pxmoor::CommandLineAction;

// Builds the whole message expected for a refused option, so the tables compare it byte for byte:
// unknown("-x") gives "pxmoor: unknown option '-x'", a line end, the hint at --help and a final
// line end.
std::string unknown(const std::string& option) {
    return "pxmoor: unknown option '" + option + "'\nTry 'pxmoor --help' for more information.\n";
}

// Lets the tables hold owning strings although parseCommandLine takes views. The views point into
// the caller's strings, so `words` has to outlive the call; in the loops below it is a table row,
// which stays alive while the result is compared.
pxmoor::CommandLine parse(const std::vector<std::string>& words) {
    std::vector<std::string_view> args(words.begin(), words.end());
    return pxmoor::parseCommandLine(args);
}

// Each row is parsed on its own and compared in full. A name that was already read does not
// survive a later refusal or request for help: "APP.GEO -o" and "APP.GEO --help" both expect an
// empty file.
TEST(PxmoorCommandLine, ParsesEachRule) {
    const std::string syntax(pxmoor::SyntaxLine);
    // The rows are filled by position, so a field added or moved here has to be added or moved in
    // each row as well.
    const struct {
        std::vector<std::string> args;
        CommandLineAction action;
        // Empty also in the row for an empty argument, which does paint; only the action tells
        // that row from one without a name.
        std::string file;   // Paint
        // Empty in each accepted row, so an accepted line that still carries a message fails too.
        std::string error;  // UsageError
    } cases[] = {
        {{"APP.GEO"}, CommandLineAction::Paint, "APP.GEO", ""},
        {{"Grüße.GEO"}, CommandLineAction::Paint, "Grüße.GEO", ""},
        {{"--help"}, CommandLineAction::Help, "", ""},
        {{"-h"}, CommandLineAction::Help, "", ""},
        {{"--version"}, CommandLineAction::Version, "", ""},
        // Help and version act where they stand, whatever follows, names included.
        {{"APP.GEO", "--help"}, CommandLineAction::Help, "", ""},
        {{"--help", "-x"}, CommandLineAction::Help, "", ""},
        {{"--version", "a", "b"}, CommandLineAction::Version, "", ""},
        {{"--version", "--help"}, CommandLineAction::Version, "", ""},
        // Any other argument beginning with '-' is refused and named.
        {{"-x"}, CommandLineAction::UsageError, "", unknown("-x")},
        {{"-i", "APP.GEO"}, CommandLineAction::UsageError, "", unknown("-i")},
        {{"APP.GEO", "-o"}, CommandLineAction::UsageError, "", unknown("-o")},
        {{"-"}, CommandLineAction::UsageError, "", unknown("-")},
        {{"--hel"}, CommandLineAction::UsageError, "", unknown("--hel")},
        {{"--help=x"}, CommandLineAction::UsageError, "", unknown("--help=x")},
        {{"-H"}, CommandLineAction::UsageError, "", unknown("-H")},
        {{"-x", "--help"}, CommandLineAction::UsageError, "", unknown("-x")},
        // "--" ends the options: what follows is a name, however it begins.
        {{"--", "-x"}, CommandLineAction::Paint, "-x", ""},
        {{"--", "--help"}, CommandLineAction::Paint, "--help", ""},
        {{"--", "--"}, CommandLineAction::Paint, "--", ""},
        {{"APP.GEO", "--"}, CommandLineAction::Paint, "APP.GEO", ""},
        {{"--", "-"}, CommandLineAction::Paint, "-", ""},
        // Not exactly one name: the designed syntax line.
        {{}, CommandLineAction::UsageError, "", syntax},
        {{"--"}, CommandLineAction::UsageError, "", syntax},
        {{"A.GEO", "B.GEO"}, CommandLineAction::UsageError, "", syntax},
        {{"a", "b", "c"}, CommandLineAction::UsageError, "", syntax},
        {{"--", "a", "-b"}, CommandLineAction::UsageError, "", syntax},
        // An empty argument is a name (which then cannot be opened).
        {{""}, CommandLineAction::Paint, "", ""},
    };
    for (const auto& c : cases) {
        // The brackets keep empty arguments visible in a failure: {""} is shown as "[]", while no
        // arguments at all give an empty text.
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        pxmoor::CommandLine line = parse(c.args);
        // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after
        // it.
        EXPECT_EQ(line.action, c.action) << shown;
        EXPECT_EQ(line.file, c.file) << shown;
        EXPECT_EQ(line.error, c.error) << shown;
    }
}

// The same frame as unknown(), but with the whole reason given by the caller:
// pictureError("unknown option '-x'") would equal unknown("-x").
std::string pictureError(const std::string& what) {
    return "pxmoor: " + what + "\nTry 'pxmoor --help' for more information.\n";
}

// Names are taken in the order they stand, whatever options lie between them: "A --type=vga B
// --export" gives file A and picture B. Without --type the type is Vga, and of two types the last
// counts, so mono followed by cga gives Cga. Repeating the same command is accepted, while giving
// both commands is refused.
TEST(PxmoorCommandLine, ParsesThePictureCommands) {
    using pxmoor::PictureIconType;
    // Starts with a space because it is appended directly to the option's name, as in "--export" +
    // needsTwo.
    const std::string needsTwo = " needs two names: APP.GEO ICON.PNG";
    const struct {
        std::vector<std::string> args;
        CommandLineAction action;
        // The first name is the file and the second the picture for both commands, so --import
        // also names the application first although it reads from the picture.
        std::string file, picture;
        // Counts only in Export and Import rows; the other rows need some value to fill the
        // position, and it is not compared.
        PictureIconType type;
        std::string error;
    } cases[] = {
        {{"--export", "APP.GEO", "ICON.PNG"},
         CommandLineAction::Export,
         "APP.GEO",
         "ICON.PNG",
         PictureIconType::Vga,
         ""},
        {{"--import", "APP.GEO", "ICON.PNG"},
         CommandLineAction::Import,
         "APP.GEO",
         "ICON.PNG",
         PictureIconType::Vga,
         ""},
        // The type, before, between or after the names, in either spelling.
        {{"--export", "APP.GEO", "ICON.PNG", "--type", "mono"},
         CommandLineAction::Export,
         "APP.GEO",
         "ICON.PNG",
         PictureIconType::Mono,
         ""},
        {{"--type", "cga", "--import", "A", "B"},
         CommandLineAction::Import,
         "A",
         "B",
         PictureIconType::Cga,
         ""},
        {{"A", "--type=vga", "B", "--export"},
         CommandLineAction::Export,
         "A",
         "B",
         PictureIconType::Vga,
         ""},
        {{"--import", "--type", "mono", "--type", "cga", "A", "B"},
         CommandLineAction::Import,
         "A",
         "B",
         PictureIconType::Cga,
         ""},
        {{"--export", "--export", "A", "B"},
         CommandLineAction::Export,
         "A",
         "B",
         PictureIconType::Vga,
         ""},
        // Names after "--" may look like options.
        {{"--export", "--", "-a", "--type"},
         CommandLineAction::Export,
         "-a",
         "--type",
         PictureIconType::Vga,
         ""},
        // Help still acts where it stands.
        {{"--export", "A", "B", "--help"},
         CommandLineAction::Help,
         "",
         "",
         PictureIconType::Vga,
         ""},
        // Refused lines.
        {{"--export"},
         CommandLineAction::UsageError,
         "",
         "",
         PictureIconType::Vga,
         pictureError("--export" + needsTwo)},
        {{"--import", "A"},
         CommandLineAction::UsageError,
         "",
         "",
         PictureIconType::Vga,
         pictureError("--import" + needsTwo)},
        {{"--import", "A", "B", "C"},
         CommandLineAction::UsageError,
         "",
         "",
         PictureIconType::Vga,
         pictureError("--import" + needsTwo)},
        {{"--export", "A", "B", "--import"},
         CommandLineAction::UsageError,
         "",
         "",
         PictureIconType::Vga,
         pictureError("--export and --import cannot be given together")},
        {{"--export", "A", "B", "--type"},
         CommandLineAction::UsageError,
         "",
         "",
         PictureIconType::Vga,
         pictureError("option '--type' needs vga, mono or cga")},
        {{"--export", "A", "B", "--type", "VGA"},
         CommandLineAction::UsageError,
         "",
         "",
         PictureIconType::Vga,
         pictureError("unknown icon type 'VGA' (vga, mono or cga)")},
        {{"--export", "A", "B", "--type="},
         CommandLineAction::UsageError,
         "",
         "",
         PictureIconType::Vga,
         pictureError("unknown icon type '' (vga, mono or cga)")},
        {{"APP.GEO", "--type", "mono"},
         CommandLineAction::UsageError,
         "",
         "",
         PictureIconType::Vga,
         pictureError("--type goes with --export or --import")},
        {{"--export", "A", "B", "-x"},
         CommandLineAction::UsageError,
         "",
         "",
         PictureIconType::Vga,
         unknown("-x")},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        pxmoor::CommandLine line = parse(c.args);
        EXPECT_EQ(line.action, c.action) << shown;
        EXPECT_EQ(line.file, c.file) << shown;
        EXPECT_EQ(line.picture, c.picture) << shown;
        // A refused line may have had its type read already, as "APP.GEO --type mono" has, so the
        // table claims nothing about iconType there.
        if (c.action == CommandLineAction::Export || c.action == CommandLineAction::Import) {
            EXPECT_EQ(line.iconType, c.type) << shown;
        }
        EXPECT_EQ(line.error, c.error) << shown;
    }
}

TEST(PxmoorCommandLine, HelpNamesTheOptionsAndTheManualPage) {
    const std::string help(pxmoor::helpText());
    // rfind limited to position 0 can match only at the very start, which makes this a test of the
    // prefix.
    EXPECT_EQ(help.rfind("Usage: pxmoor ", 0), 0u) << help;
    // The two spaces in "--  " matter: they find the entry for the bare "--", where "--" alone
    // would already match "--help".
    for (const char* part :
         {"-h, --help", "--version", "--  ", "GEOS application", "See man pxmoor",
          "2 for a wrong command line", "--export", "--import", "--type", "vga|mono|cga", "1 when"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    // Every line fits an 80-column terminal.
    std::size_t start = 0;
    // `end` is the index of a line end, so end - start is the line's length in bytes without it;
    // 79 leaves the last column free.
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    // The loop leaves `start` just behind the last line end. Text after that would not have been
    // measured above, and it makes the two values differ here.
    EXPECT_EQ(start, help.size()) << "the help ends with a line end";
}

// The built program, run with its standard input and output as pipes: whatever it answers
// comes without the terminal, and a file given beside the option is not opened (a file
// that is missing would be reported, one that exists is not changed).
TEST(PxmoorCommandLine, TheProgramAnswersBeforeItTouchesTheTerminal) {
    const std::string version = pxmoor::versionText(PXMOOR_VERSION);
    // The macro has to be a string literal, since it is joined with its neighbours at compile
    // time. With the text pinned here, the rows below can compare against `version`.
    EXPECT_EQ(version, "pxmoor (geostools) " PXMOOR_VERSION "\n");
    const std::string syntax(pxmoor::SyntaxLine);
    const struct {
        std::vector<std::string> args;
        int exitCode;
        // In each row one of the two streams is empty: answers go to standard output with exit
        // code 0, refusals to standard error with exit code 2.
        std::string out;
        std::string err;
    } cases[] = {
        {{"--help"}, 0, std::string(pxmoor::helpText()), ""},
        {{"-h", "missing.geo"}, 0, std::string(pxmoor::helpText()), ""},
        {{"--version"}, 0, version, ""},
        {{"missing.geo", "--version"}, 0, version, ""},
        {{"-x"}, 2, "", unknown("-x")},
        {{"missing.geo", "-o", "x.geo"}, 2, "", unknown("-o")},
        {{}, 2, "", syntax},
        {{"A.GEO", "B.GEO"}, 2, "", syntax},
        {{"a", "b", "c"}, 2, "", syntax},
        {{"--", "-x", "-y"}, 2, "", syntax},
        {{"--export", "missing.geo"},
         2,
         "",
         pictureError("--export needs two names: APP.GEO ICON.PNG")},
        {{"--import", "a", "b", "--type", "ega"},
         2,
         "",
         pictureError("unknown icon type 'ega' (vga, mono or cga)")},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        // A new folder for each row, so the listing at the end shows only what this one run made.
        testkit::TempDir dir;
        testkit::RunOptions options;
        // Relative names such as missing.geo are looked up in the empty folder, not where the
        // tests were started, and a file created under a relative name would land there too.
        options.cwd = dir.path();
        testkit::RunResult r = testkit::runProgram(testkit::binPath("pxmoor"), c.args, options);
        EXPECT_EQ(r.exitCode, c.exitCode) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        // A run of "missing.geo -o x.geo" that wrote its output in spite of the refusal would show
        // up here as x.geo.
        EXPECT_EQ(dir.list(), std::vector<std::string>{}) << shown << ": nothing is made";
    }
}

}  // namespace
