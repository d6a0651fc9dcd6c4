// Makes a photo-like picture as a binary PPM (P6): smooth colour gradients, a few soft
// light spots and film grain, the content on which run-length coders gain nothing and a
// reduction to 16 colours has to diffuse everywhere. The same seed gives the same bytes.
// Rows are made one at a time, so pictures of any size need little memory.
//
//   make_photo [--size WIDTHxHEIGHT] [--seed N] <file.ppm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A small, fast generator with a fixed sequence for a seed (xorshift64*).
struct Grain {
    uint64_t state;
    explicit Grain(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // A value in -range..range.
    int next(int range) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const uint64_t r = (state * 0x2545F4914F6CDD1Dull) >> 33;
        return int(r % uint64_t(2 * range + 1)) - range;
    }
};

struct Spot {
    double x, y, radius;
    double r, g, b;
};

int clamp255(double v) {
    return v < 0 ? 0 : v > 255 ? 255 : int(v);
}

}  // namespace

int main(int argc, char** argv) {
    int width = 4000, height = 3000;
    unsigned long long seed = 1;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 1 || height < 1) {
                std::fprintf(stderr, "make_photo: bad size %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            path = argv[i];
        }
    }
    if (!path) {
        std::fprintf(stderr, "usage: make_photo [--size WIDTHxHEIGHT] [--seed N] <file.ppm>\n");
        return 2;
    }
    std::FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        return 1;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);

    Grain grain(seed);
    // The light spots' places and colours come from the seed too.
    std::vector<Spot> spots;
    for (int i = 0; i < 5; ++i) {
        Spot s;
        s.x = (grain.next(1000) + 1000) / 2000.0 * width;
        s.y = (grain.next(1000) + 1000) / 2000.0 * height;
        s.radius = (0.1 + (grain.next(100) + 100) / 1000.0) * std::fmax(width, height);
        s.r = grain.next(120);
        s.g = grain.next(120);
        s.b = grain.next(120);
        spots.push_back(s);
    }
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        const double v = double(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            double r = 40 + 160 * u + 30 * std::sin(6.3 * v);
            double g = 60 + 120 * v + 40 * std::sin(4.1 * u + 2.0 * v);
            double b = 200 - 150 * u * v + 25 * std::cos(5.3 * u);
            for (const Spot& s : spots) {
                const double dx = x - s.x, dy = y - s.y;
                const double w = std::exp(-(dx * dx + dy * dy) / (s.radius * s.radius));
                r += s.r * w;
                g += s.g * w;
                b += s.b * w;
            }
            uint8_t* p = &row[size_t(x) * 3];
            p[0] = uint8_t(clamp255(r + grain.next(14)));
            p[1] = uint8_t(clamp255(g + grain.next(14)));
            p[2] = uint8_t(clamp255(b + grain.next(14)));
        }
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) {
            std::perror(path);
            return 1;
        }
    }
    if (std::fclose(out) != 0) {
        std::perror(path);
        return 1;
    }
    return 0;
}
