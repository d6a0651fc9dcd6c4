#include "dorvane/converter_cli.h"

#include <gtest/gtest.h>

#include "dorvane/pcx.h"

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
        {{"bkgd", "pic.pcx"}, false, inv, "BKGD", "PIC.PCX", false},
        {{"pic.pcx", "bkgd"}, false, inv, "PIC.PCX", "BKGD", true},
        {{"/I", "A", "B.PCX"}, false, keep, "A", "B.PCX", false},
        {{"/i", "A", "B.PCX"}, false, keep, "A", "B.PCX", false},
        {{"-i", "A.PCX", "B"}, false, keep, "A.PCX", "B", true},
        {{"-I", "A.PCX", "B"}, false, keep, "A.PCX", "B", true},
        {{"/IX", "A", "B"}, false, keep, "A", "B", false},
        {{"/X", "A.PCX", "B"}, false, inv, "/X", "A.PCX", false},
        {{"/", "A", "B"}, false, inv, "/", "A", false},
        {{"A", "/I", "B"}, false, inv, "A", "/I", false},
        {{"A", "B", "C.PCX", "D"}, false, inv, "A", "B", false},
        {{"//images/a.pcx", "b"}, false, inv, "//IMAGES/A.PCX", "B", true},
        {{"C:\\PICS.PCX\\A", "B"}, false, inv, "C:\\PICS.PCX\\A", "B", true},
        {{"a.pcxbak", "b"}, false, inv, "A.PCXBAK", "B", true},
        {{"a.pc", "b.pcx"}, false, inv, "A.PC", "B.PCX", false},
        {{"A.P CX", "B"}, false, inv, "A.P CX", "B", false},
        // Only the letters a to z change; code page 437 letters stay as they are.
        {{"\x84z.pcx", "\x81"}, false, inv, "\x84Z.PCX", "\x81", true},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += "[" + a + "]";
        dorvane::CommandLine cl = parseCommandLine(c.args);
        EXPECT_EQ(cl.usage, c.usage) << what;
        EXPECT_EQ(cl.monoXor, c.monoXor) << what;
        if (c.usage) continue;
        EXPECT_EQ(cl.first, c.first) << what;
        EXPECT_EQ(cl.second, c.second) << what;
        EXPECT_EQ(cl.pcxToBackground, c.pcxToBackground) << what;
    }
}

TEST(CommandLine, PrintsTheUsageBlockForTooFewNames) {
    const std::string usage =
        "\n"
        "DORVANE 2.1 beta - by the geostools authors, 2026\n"
        "GEOS-Backgrounds in PCX-Dateien umwandeln und umgekehrt\n"
        "\n"
        "Syntax: DORVANE [/I] <GEOSfile> <PCXfile.PCX>\n"
        "        DORVANE [/I] <PCXfile.PCX> <GEOSfile>\n"
        "          /I    Invertieren der Grafik\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"X"}, {"/I", "X"}, {"-i"}}) {
        std::string out;
        EXPECT_EQ(dorvane::runConverter(args, out), dorvane::ExitUsage);
        EXPECT_EQ(out, usage);
    }
    EXPECT_EQ(std::string(dorvane::UsageText).rfind("\nDORVANE 2.1 beta", 0), 0u);
}
