// Makes the painter's two sample application files: PALETTE.GEO with a VGA, a monochrome
// and a CGA icon of a painter's palette, and HEART.GEO with different icons (a heart) to
// load from or save into. The pictures are drawn here; the files are laid out with the
// testkit geode builder.
//
//   make_geodes <folder>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "geosfmt/geode.h"
#include "testkit/bytes.h"
#include "testkit/geode_builder.h"
#include "testkit/icon_builder.h"

namespace {

using testkit::Bytes;

constexpr uint8_t KindVga = 0x46, KindMono = 0x41, KindCga = 0x61;
using geosfmt::GeodeIconTypeCga, geosfmt::GeodeIconTypeMono, geosfmt::GeodeIconTypeVga;
constexpr int Transparent = -1;
enum Colour {
    Black,
    Blue,
    Green,
    Cyan,
    Red,
    Magenta,
    Brown,
    LightGray,
    DarkGray,
    LightBlue,
    LightGreen,
    LightCyan,
    LightRed,
    LightMagenta,
    Yellow,
    White
};

using PixelFn = std::function<int(int, int)>;  // 1-based x, y to -1 or 0-15

// Inside an ellipse with centre (cx, cy) and radii rx, ry.
bool inEllipse(double x, double y, double cx, double cy, double rx, double ry) {
    double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

// The palette on a 48 x 30 grid; `sy` squeezes it vertically for the CGA icon.
int palette(int x, int y, double sy, bool mono) {
    const double fy = (y - 0.5) / sy + 0.5;  // the row on the 30-row picture
    // The brush lying across the palette: tip at (29, 25), handle up to (46, 3).
    const double bx = 46 - 29, by = 3 - 25;
    double t = ((x - 29) * bx + (fy - 25) * by) / (bx * bx + by * by);
    if (t >= 0 && t <= 1) {
        double dx = x - (29 + t * bx), dy = (fy - (25 + t * by)) * sy;
        if (dx * dx + dy * dy <= (t < 0.2 ? 1.6 : 0.8)) {
            if (t < 0.2) return mono ? Black : Red;
            if (t < 0.3) return mono ? Black : DarkGray;
            return mono ? Black : Brown;
        }
    }
    if (!inEllipse(x, fy, 22, 15.5, 20, 13)) return Transparent;
    if (inEllipse(x, fy, 11, 20, 3.5, 3)) return Transparent;  // the thumb hole
    if (!inEllipse(x, fy, 22, 15.5, 18.8, 11.8) || inEllipse(x, fy, 11, 20, 4.8, 4.2))
        return Black;  // outline
    struct Blob {
        double cx, cy;
        int colour;
    };
    const Blob blobs[] = {{14, 10, Red},        {22, 7.5, Yellow},        {30.5, 8.5, LightBlue},
                          {35, 15, LightGreen}, {31, 21.5, LightMagenta}, {22, 22, White}};
    for (const Blob& b : blobs)
        if (inEllipse(x, fy, b.cx, b.cy, 3.2, 2.4)) return mono ? Black : b.colour;
    return mono ? Transparent : LightGray;
}

// A heart; `sy` squeezes it for the CGA icon.
int heart(int x, int y, double sy, bool mono) {
    const double fy = (y - 0.5) / sy + 0.5;
    auto inside = [](double px, double py, double scale) {
        double u = (px - 24.5) / scale, v = (16.5 - py) / scale;  // v grows upwards
        double a = u * u + v * v - 1;
        return a * a * a - u * u * v * v * v <= 0;
    };
    if (!inside(x, fy, 12)) return Transparent;
    if (!inside(x, fy, 10.6)) return Black;
    if (mono) return (x + y) % 2 ? Black : Transparent;
    if (inEllipse(x, fy, 17, 9, 2.5, 1.8)) return White;  // the highlight
    return fy > 18 ? Red : LightRed;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "make_geodes: cannot write %s\n", path.c_str());
    return bool(out);
}

Bytes application(const std::function<int(int, int, double, bool)>& picture,
                  const std::string& token, uint16_t number, const std::string& longName,
                  bool withMono) {
    std::vector<testkit::IconSpec> icons;
    icons.push_back({GeodeIconTypeVga, testkit::storedIcon(KindVga, 48, 30, [&](int x, int y) {
                         return picture(x, y, 1.0, false);
                     })});
    if (withMono)
        icons.push_back(
            {GeodeIconTypeMono, testkit::storedIcon(KindMono, 48, 30, [&](int x, int y) {
                 return picture(x, y, 1.0, true);
             })});
    icons.push_back({GeodeIconTypeCga, testkit::storedIcon(KindCga, 48, 14, [&](int x, int y) {
                         return picture(x, y, 14.0 / 30.0, true);
                     })});
    testkit::GeodeSpec spec = testkit::applicationSpec(icons, token, number);
    spec.longName = longName;
    return testkit::buildGeode(spec).bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_geodes <folder>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    bool ok = writeFile(dir + "PALETTE.GEO", application(palette, "PLTT", 1, "Palette", true));
    ok = writeFile(dir + "HEART.GEO", application(heart, "HART", 2, "Heart", false)) && ok;
    return ok ? 0 : 1;
}
