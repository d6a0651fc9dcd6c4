// Fuzzes the loading of a launcher template from arbitrary bytes, and the patching of
// what was loaded with answers taken from the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "tessgen/launcher_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tessgen::TemplateImage image;
    int lastIndex = -2;
    std::span<const uint8_t> bytes(data, size);
    if (!tessgen::loadTemplateBytes(image, bytes, lastIndex)) {
        if (lastIndex != -2) std::abort();  // a refused template sets nothing
        return 0;
    }
    if (lastIndex < -1 || lastIndex >= tessgen::MaxTemplateLength) std::abort();
    for (int i = 0; i <= lastIndex; ++i)
        if (image.slots[size_t(i)] != data[i] || data[i] == tessgen::EofByte) std::abort();
    tessgen::restoreEofBytes(image);

    // Answers of any length and content, cut from the input's first bytes.
    auto text = [&](size_t from, size_t n) {
        std::string s;
        for (size_t i = from; i < from + n && i < size; ++i) s += char(data[i]);
        return s;
    };
    tessgen::LauncherAnswers answers{text(0, 20), text(20, 4),  text(24, 1),
                                     text(25, 7), text(32, 30), ""};
    tessgen::patchTemplate(image, answers, dos::Date{2026, int(size % 13), int(size % 32)});
    if (answers.programDir.size() > answers.programPath.size()) std::abort();
    return 0;
}
