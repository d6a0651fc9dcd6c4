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
#include <vector>

namespace {

constexpr size_t TemplateLength = 3328;  // holds offset 3271, the last 0x1A, and is 16-aligned

class Image {
  public:
    Image() : bytes_(TemplateLength, 0) {}
    void u8(size_t at, uint8_t v) { bytes_.at(at) = v; }
    void u16(size_t at, uint16_t v) {
        u8(at, uint8_t(v));
        u8(at + 1, uint8_t(v >> 8));
    }
    void u32(size_t at, uint32_t v) {
        u16(at, uint16_t(v));
        u16(at + 2, uint16_t(v >> 16));
    }
    void text(size_t at, const std::string& s) {
        for (size_t i = 0; i < s.size(); ++i) u8(at + i, uint8_t(s[i]));
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

Image makeTemplate() {
    Image t;
    t.text(0, "\xC7\x45\xCF\x53");  // GEOS signature
    t.u16(4, 2);                    // an application, not a VM data file
    t.text(20, "LNCH");             // token characters; the number follows at 24
    t.text(32, "Launcher");         // long name, zero-terminated by the zeros behind it
    // Three resources, no entries in the two tables that precede their size table.
    const uint16_t resources = 3;
    t.u16(208, resources);
    t.u16(210, 0);
    t.u16(212, 0);
    t.text(244, "Program");  // the description
    t.text(256, "LNCH");     // the second copy of the token
    const uint32_t position[resources] = {320, 1024, 1536};
    const uint16_t size[resources] = {704, 512, uint16_t(TemplateLength - 1536)};
    size_t table = 288;
    for (unsigned i = 0; i < resources; ++i) t.u16(table + 2 * i, size[i]);
    for (unsigned i = 0; i < resources; ++i) t.u32(table + 2 * resources + 4 * i, position[i]);
    t.text(1050, "C:\\PROGRAM.EXE          ");  // the program path, 24 characters
    t.text(1078, "C:");                         // its directory
    t.text(1236, "LNCH");                       // the third copy of the token
    t.text(1456, "Launcher");                   // the second copy of the name
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    Image t = makeTemplate();
    for (uint8_t b : t.bytes())
        if (b == 0x1A) {
            std::fprintf(stderr, "template holds a 0x1A byte\n");
            return 1;
        }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(t.bytes().data()), std::streamsize(t.bytes().size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
