#include "dorvane/converter_cli.h"

#include <gtest/gtest.h>

#include "dorvane/pcx.h"
#include "fixtures.h"

using dorvane::parseCommandLine;

TEST(CommandLine, ReadsOptionNamesAndDirection) {
    struct Case {
        std::vector<std::string> args;
        bool usage;
        uint8_t monoXor;
        std::string first, second;
        bool pcxToBackground;
    };
    const uint8_t inv = dorvane::MonoXorInvert, keep = dorvane::MonoXorKeep;
    const Case cases[] = {
        {{}, true, inv, "", "", false},
        {{"A.PCX"}, true, inv, "", "", false},
        {{"/I", "A.PCX"}, true, keep, "", "", false},
        {{"/I"}, true, keep, "", "", false},
        // The names keep the spelling typed; the direction is read from the upper-cased one.
        {{"bkgd", "pic.pcx"}, false, inv, "bkgd", "pic.pcx", false},
        {{"pic.pcx", "bkgd"}, false, inv, "pic.pcx", "bkgd", true},
        {{"/I", "A", "B.PCX"}, false, keep, "A", "B.PCX", false},
        {{"/i", "A", "B.PCX"}, false, keep, "A", "B.PCX", false},
        {{"-i", "A.PCX", "B"}, false, keep, "A.PCX", "B", true},
        {{"-I", "A.PCX", "B"}, false, keep, "A.PCX", "B", true},
        {{"/IX", "A", "B"}, false, keep, "A", "B", false},
        {{"/X", "A.PCX"}, false, inv, "/X", "A.PCX", false},
        {{"/", "A"}, false, inv, "/", "A", false},
        {{"A", "/I"}, false, inv, "A", "/I", false},
        {{"//images/a.pcx", "b"}, false, inv, "//images/a.pcx", "b", true},
        {{"C:\\PICS.PCX\\A", "B"}, false, inv, "C:\\PICS.PCX\\A", "B", true},
        {{"a.pcxbak", "b"}, false, inv, "a.pcxbak", "b", true},
        {{"a.pc", "b.pcx"}, false, inv, "a.pc", "b.pcx", false},
        {{"A.P CX", "B"}, false, inv, "A.P CX", "B", false},
        // Letters beyond ASCII: a name that is not UTF-8 (here code page 437 bytes), a UTF-8
        // one, and one that cannot be a DOS name, which fails only when it is opened.
        {{"\x84z.pcx", "\x81"}, false, inv, "\x84z.pcx", "\x81", true},
        {{"grüße.pcx", "ö"}, false, inv, "grüße.pcx", "ö", true},
        {{"日本.pcx", "b"}, false, inv, "日本.pcx", "b", true},
        {{"日本.pc", "b.pcx"}, false, inv, "日本.pc", "b.pcx", false},
        // "--" ends the options: a name may then begin with "-", and "-i" is a name too.
        {{"--", "-x", "b.pcx"}, false, inv, "-x", "b.pcx", false},
        {{"-i", "--", "-x.pcx", "--"}, false, keep, "-x.pcx", "--", true},
        {{"--", "-i", "b"}, false, inv, "-i", "b", false},
        {{"a", "--", "b"}, false, inv, "a", "b", false},
        // "-" alone is a name: standard output as the second.
        {{"a.000", "-"}, false, inv, "a.000", "-", false},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += "[" + a + "]";
        dorvane::CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.usage, c.usage) << what;
        EXPECT_EQ(cl.problem, "") << what;
        EXPECT_FALSE(cl.help || cl.version) << what;
        EXPECT_EQ(cl.monoXor, c.monoXor) << what;
        if (c.usage) continue;
        EXPECT_EQ(cl.first, c.first) << what;
        EXPECT_EQ(cl.second, c.second) << what;
        EXPECT_EQ(cl.pcxToBackground, c.pcxToBackground) << what;
        EXPECT_EQ(cl.toStandardOutput, c.second == "-") << what;
    }
}

// Usage errors beyond too few names: each says on standard error what was wrong.
TEST(CommandLine, RefusesWhatItCannotTake) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    const Case cases[] = {
        {{"a", "b", "c"}, "3 file names given; it takes two, the source and the target"},
        {{"/I", "A.PCX", "B", "C.PCX", "D"},
         "4 file names given; it takes two, the source and the target"},
        {{"a.000", "-o", "x.pcx"}, "unknown option '-o'"},
        {{"-o", "a.000", "x.pcx"}, "unknown option '-o'"},
        {{"--in", "a", "b"}, "unknown option '--in'"},
        {{"-H", "a", "b"}, "unknown option '-H'"},
        // Only the slash form of the designed option may go on with more characters.
        {{"-IX", "a", "b"}, "unknown option '-IX'"},
        {{"-ii", "a", "b"}, "unknown option '-ii'"},
        {{"a", "-i", "b"}, "option '-i' must come before the file names"},
        {{"/I", "-I", "a", "b"}, "option '-I' must come before the file names"},
        {{"-", "a.pcx"}, "the source cannot be standard input ('-'): give its file name"},
        {{"a.pcx", "-"},
         "a background cannot be written to standard output ('-'): it is written with seeks, so "
         "give a file name"},
        {{"a.png", "-"},
         "a background cannot be written to standard output ('-'): it is written with seeks, so "
         "give a file name"},
        // The ways of reducing colours belong to the one direction only.
        {{"--nearest", "a.000", "b.png"},
         "--nearest applies only where a picture is made into a background"},
        {{"a.000", "b.pcx", "--mono"},
         "--mono applies only where a picture is made into a background"},
        {{"--Mono", "a.png", "b"}, "unknown option '--Mono'"},
        {{"-m", "a.png", "b"}, "unknown option '-m'"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += "[" + a + "]";
        dorvane::CommandLine cl = parseCommandLine(c.args);
        EXPECT_TRUE(cl.usage) << what;
        EXPECT_EQ(cl.problem, c.problem) << what;
    }
}

TEST(CommandLine, AnswersHelpAndVersionWhereverTheyStand) {
    struct Case {
        std::vector<std::string> args;
        bool help, version;
    };
    const Case cases[] = {
        {{"--help"}, true, false},
        {{"-h"}, true, false},
        {{"a", "b", "--help"}, true, false},
        {{"/I", "-h", "a"}, true, false},
        {{"--version"}, false, true},
        {{"a", "--version", "b", "c"}, false, true},
        {{"--version", "--help"}, false, true},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += "[" + a + "]";
        dorvane::CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.help, c.help) << what;
        EXPECT_EQ(cl.version, c.version) << what;
        EXPECT_FALSE(cl.usage) << what;
    }
    // Behind "--" or after an unknown option they are not looked at.
    EXPECT_FALSE(parseCommandLine({"--", "--help", "b"}).help);
    EXPECT_TRUE(parseCommandLine({"-x", "--help"}).usage);
    EXPECT_FALSE(parseCommandLine({"a", "b", "--"}).usage);
}

TEST(CommandLine, PrintsTheUsageBlockForTooFewNames) {
    const std::string& usage = fixtures::UsageText;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"X"}, {"/I", "X"}, {"-i"}, {"--", "X"}}) {
        std::string out, err;
        EXPECT_EQ(dorvane::runConverter(args, out, err), dorvane::ExitUsage);
        EXPECT_EQ(out, usage);
        EXPECT_EQ(err, "");
    }
    EXPECT_EQ(std::string(dorvane::UsageText).rfind("\nDORVANE 2.1 beta", 0), 0u);
    // The help begins with the same block, byte for byte.
    EXPECT_EQ(std::string(dorvane::HelpText).rfind(usage, 0), 0u);
}

// A background becomes a PNG when the second name ends in ".PNG" in any case, a PCX
// otherwise, standard output included.
TEST(CommandLine, ASecondNameEndingInPngMakesAPng) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"bg.000", "out.png"}, true},
        {{"bg.000", "OUT.PNG"}, true},
        {{"/I", "bg.000", "dir/Out.Png"}, true},
        {{"bg.000", "ßüd.png"}, true},
        {{"bg.000", "out.png.pcx"}, false},
        {{"bg.000", "out.pngx"}, false},
        {{"bg.000", "png"}, false},
        {{"bg.000", ".png"}, true},
        {{"bg.000", "-"}, false},
        {{"bg.000", "out.pcx"}, false},
    };
    for (const auto& [args, png] : cases) {
        dorvane::CommandLine cl = parseCommandLine(args);
        EXPECT_FALSE(cl.usage) << args.back();
        EXPECT_FALSE(cl.pcxToBackground) << args.back();
        EXPECT_EQ(cl.pngPicture, png) << args.back();
    }
}

// A first name ending in ".PNG" (any case) also makes a picture into a background, beside
// the names that hold ".PCX"; --nearest and --mono may stand anywhere before "--".
TEST(CommandLine, ReadsAPngSourceAndTheWaysOfReducingColours) {
    struct Case {
        std::vector<std::string> args;
        bool pcx, png, nearest, mono;
    };
    const Case cases[] = {
        {{"photo.png", "PHOTO.000"}, false, true, false, false},
        {{"PHOTO.PNG", "b"}, false, true, false, false},
        {{"dir/Photo.Png", "b"}, false, true, false, false},
        {{"a.png.pcx", "b"}, true, false, false, false},
        {{"a.pcx.png", "b"}, true, true, false, false},
        {{"a.pngx", "b"}, false, false, false, false},
        {{"--nearest", "a.png", "b"}, false, true, true, false},
        {{"a.png", "--mono", "b"}, false, true, false, true},
        {{"a.png", "b", "--mono", "--nearest"}, false, true, true, true},
        {{"/I", "--mono", "a.pcx", "b"}, true, false, false, true},
        {{"--", "--mono", "b"}, false, false, false, false},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += "[" + a + "]";
        dorvane::CommandLine cl = parseCommandLine(c.args);
        EXPECT_FALSE(cl.usage) << what << " " << cl.problem;
        EXPECT_EQ(cl.pcxToBackground, c.pcx) << what;
        EXPECT_EQ(cl.pngSource, c.png) << what;
        EXPECT_EQ(cl.toBackground(), c.pcx || c.png) << what;
        EXPECT_FALSE(cl.pngPicture) << what;
        EXPECT_EQ(cl.nearest, c.nearest) << what;
        EXPECT_EQ(cl.mono, c.mono) << what;
    }
}
