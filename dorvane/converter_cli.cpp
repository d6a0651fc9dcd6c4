#include "dorvane/converter_cli.h"

#include "dorvane/background_to_pcx.h"
#include "dorvane/pcx.h"
#include "dorvane/pcx_to_background.h"
#include "dos/path.h"

namespace dorvane {

const char* const UsageText =
    "\n"
    "DORVANE 2.1 beta - by the geostools authors, 2026\n"
    "GEOS-Backgrounds in PCX-Dateien umwandeln und umgekehrt\n"
    "\n"
    "Syntax: DORVANE [/I] <GEOSfile> <PCXfile.PCX>\n"
    "        DORVANE [/I] <PCXfile.PCX> <GEOSfile>\n"
    "          /I    Invertieren der Grafik\n";

const char* const ErrorLine = "Fehler - Eine der Dateien fehlt oder hat falsches Format.";

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    cl.monoXor = MonoXorInvert;
    size_t next = 0;
    if (!args.empty()) {
        const std::string& a = args[0];
        if (a.size() >= 2 && (a[0] == '/' || a[0] == '-') && (a[1] == 'I' || a[1] == 'i')) {
            cl.monoXor = MonoXorKeep;
            next = 1;
        }
    }
    if (args.size() - next < 2) {
        cl.usage = true;
        return cl;
    }
    cl.first = dos::upperAscii(args[next]);
    cl.second = dos::upperAscii(args[next + 1]);
    cl.pcxToBackground = cl.first.find(".PCX") != std::string::npos;
    return cl;
}

int runConverter(const std::vector<std::string>& args, std::string& out) {
    CommandLine cl = parseCommandLine(args);
    if (cl.usage) {
        out += UsageText;
        return ExitUsage;
    }
    int result = cl.pcxToBackground ? convertPcxToBackground(cl.first, cl.second, cl.monoXor)
                                    : convertBackgroundToPcx(cl.first, cl.second, cl.monoXor);
    if (result != 0) {
        out += ErrorLine;
        out += '\n';
        return ExitFailed;
    }
    return ExitOk;
}

}  // namespace dorvane
