// Build tool: writes TESSGEN.DAT, the launcher template that tessgen fills in. It is a
// launcher-shaped GEOS file of our own: the GEOS header with signature, token and long
// name, the resource count words and tables, and a placeholder text in every answer
// range. Every offset at which a launcher holds 0x1A carries 0x00 instead, since the
// template is read in text mode, where 0x1A ends the file.
// Usage: tessgen_make_template <output file>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "dos/bytes.h"
#include "geosfmt/geode.h"

namespace {

using namespace geosfmt;

constexpr size_t TemplateLength = 3328;  // holds offset 3271, the last 0x1A, and is 16-aligned

// Stores texts as well as fields; what does not fit makes ok() false.
class Image : public dos::ByteWriter {
  public:
    explicit Image(std::vector<uint8_t>& bytes) : dos::ByteWriter(bytes) {}
    void text(size_t at, std::string_view s) {
        putBytes(at, {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    }
};

// The template's bytes; false when a field lies outside them.
bool makeTemplate(std::vector<uint8_t>& bytes) {
    bytes.assign(TemplateLength, 0);
    Image t(bytes);
    t.putBytes(0, GeosSignature);
    t.putU16le(GeosHeader::FileTypeOffset, 2);  // an application, not a VM data file
    t.text(GeodeTokenOffset, "LNCH");           // token characters; the number follows at 24
    t.text(GeodeLongNameOffset, "Launcher");    // long name, zero-terminated by the zeros behind it
    // Three resources, no entries in the two tables that precede their size table.
    const uint16_t resources = 3;
    t.putU16le(GeodeCountsOffset, resources);
    t.putU16le(GeodeCountsOffset + 2, 0);
    t.putU16le(GeodeCountsOffset + 4, 0);
    t.text(244, "Program");                // the description
    t.text(GeodeTokenCopyOffset, "LNCH");  // the second copy of the token
    const uint32_t position[resources] = {320, 1024, 1536};
    const uint16_t size[resources] = {704, 512, uint16_t(TemplateLength - 1536)};
    const size_t table = geodeSizeTableOffset(0, 0);
    for (unsigned i = 0; i < resources; ++i) t.putU16le(table + GeodeSizeEntrySize * i, size[i]);
    for (unsigned i = 0; i < resources; ++i)
        t.putU32le(table + GeodeSizeEntrySize * resources + GeodePositionEntrySize * i,
                   position[i]);
    t.text(1050, "C:\\PROGRAM.EXE          ");  // the program path, 24 characters
    t.text(1078, "C:");                         // its directory
    t.text(1236, "LNCH");                       // the third copy of the token
    t.text(1456, "Launcher");                   // the second copy of the name
    return t.ok();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> bytes;
    if (!makeTemplate(bytes)) {
        std::fprintf(stderr, "template field outside its %zu bytes\n", TemplateLength);
        return 1;
    }
    for (uint8_t b : bytes)
        if (b == 0x1A) {
            std::fprintf(stderr, "template holds a 0x1A byte\n");
            return 1;
        }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
