// tessgen's command line: --help and --version answer at once, before anything is opened
// or shown; every other argument is a usage error, since tessgen takes no file names.
#include "tessgen/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/run.h"
#include "testkit/temp_dir.h"

namespace {

using tessgen::CommandAction;

// A later argument is still checked after an earlier one has settled the action: --help then -v is
// a usage error naming -v, while --help then --version stays ShowHelp. Options must match whole
// and in case, so --hel and -H are unknown. A lone - counts as a name, and so does a second --
// after the first.
TEST(CommandLine, EachArgumentRule) {
    struct Case {
        std::vector<std::string> args;
        CommandAction action;
        // Left empty in the rows that are not usage errors and compared there too, so an accepted
        // command line must come back without a message.
        std::string error = {};
    } cases[] = {
        {{}, CommandAction::RunDialogue},
        {{"--"}, CommandAction::RunDialogue},  // "--" alone ends the options, nothing follows
        {{"--help"}, CommandAction::ShowHelp},
        {{"-h"}, CommandAction::ShowHelp},
        {{"--version"}, CommandAction::ShowVersion},
        {{"--help", "--version"}, CommandAction::ShowHelp},  // the first one decides
        {{"--version", "-h"}, CommandAction::ShowVersion},
        {{"-x"}, CommandAction::UsageError, "tessgen: unknown option '-x' (see tessgen --help)"},
        {{"--hel"},
         CommandAction::UsageError,
         "tessgen: unknown option '--hel' (see tessgen --help)"},
        {{"-H"}, CommandAction::UsageError, "tessgen: unknown option '-H' (see tessgen --help)"},
        {{"--help", "-v"},
         CommandAction::UsageError,
         "tessgen: unknown option '-v' (see tessgen --help)"},
        {{"MYAPP"},
         CommandAction::UsageError,
         "tessgen: unexpected argument 'MYAPP' (tessgen takes no file names; see tessgen --help)"},
        {{"-"},
         CommandAction::UsageError,
         "tessgen: unexpected argument '-' (tessgen takes no file names; see tessgen --help)"},
        {{"--", "--help"},
         CommandAction::UsageError,  // after "--" an option is a name
         "tessgen: unexpected argument '--help' (tessgen takes no file names; see tessgen "
         "--help)"},
        {{"--", "--"},
         CommandAction::UsageError,
         "tessgen: unexpected argument '--' (tessgen takes no file names; see tessgen --help)"},
        {{"--help", "NAME"},
         CommandAction::UsageError,
         "tessgen: unexpected argument 'NAME' (tessgen takes no file names; see tessgen --help)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        tessgen::CommandLine command = tessgen::parseCommandLine(c.args);
        EXPECT_EQ(command.action, c.action);
        EXPECT_EQ(command.error, c.error);
    }
}

TEST(CommandLine, TheHelpAndVersionTexts) {
    std::string help = tessgen::helpText();
    EXPECT_TRUE(help.starts_with("Usage: tessgen [--help | --version]\n")) << help;
    // Only the usage line is tied to the start of the text; these parts may stand anywhere in it,
    // so the wording around them can change without breaking the test.
    for (const char* part : {"-h, --help", "--version", "TESSGEN.DAT", "See man tessgen."})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    // TESSGEN_VERSION is joined to the literals on either side of it, so the build has to define
    // it as a quoted string; a bare number would not compile.
    EXPECT_EQ(tessgen::versionText(), std::string("tessgen (geostools) " TESSGEN_VERSION "\n"));
}

// The built program: what it prints where, its exit code, and that it leaves the folder as
// it was, opens no template (there is none) and shows no dialogue.
TEST(CommandLine, TheProgramAnswersItsOptionsAndRefusesEverythingElse) {
    // Ends in a line break that the parser's error text does not have: the same message is
    // expected without one in EachArgumentRule, so the program adds it when printing.
    const std::string usage = "(see tessgen --help)\n";
    struct Case {
        std::vector<std::string> args;
        // 2 stands for a usage error, apart from the 1 that exitCodeAfter in dialogue_texts.h
        // expects after a fatal report.
        int exitCode;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--help"}, 0, tessgen::helpText(), ""},
        {{"-h"}, 0, tessgen::helpText(), ""},
        {{"--version"}, 0, std::string("tessgen (geostools) " TESSGEN_VERSION "\n"), ""},
        {{"-x"}, 2, "", "tessgen: unknown option '-x' " + usage},
        {{"--", "x"},
         2,
         "",
         "tessgen: unexpected argument 'x' (tessgen takes no file names; see tessgen --help)\n"},
        {{"MYAPP.GEO"},
         2,
         "",
         "tessgen: unexpected argument 'MYAPP.GEO' (tessgen takes no file names; see tessgen "
         "--help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        testkit::TempDir dir;
        // The input offers an answer to the first question, so a dialogue started by mistake would
        // have something to read; its title would then show up in r.out and fail the comparison
        // below.
        testkit::RunResult r = testkit::runProgram(testkit::binPath("tessgen"), c.args,
                                                   {.input = "MyApp\n", .cwd = dir.path()});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(dir.list().empty());
    }
    // "--" alone runs the dialogue as no arguments do.
    testkit::TempDir dir;
    // With empty input the dialogue meets the end of input instead of waiting for an answer. Only
    // the start of the title is compared, which is enough to tell the dialogue from the help text
    // or a usage error.
    testkit::RunResult r =
        testkit::runProgram(testkit::binPath("tessgen"), {"--"}, {.input = "", .cwd = dir.path()});
    EXPECT_TRUE(r.out.starts_with("Tessary, ")) << r.out;
}

}  // namespace
