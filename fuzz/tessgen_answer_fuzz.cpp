// Fuzzes the launcher builder's answer line parser and its icon-number conversion with
// arbitrary lines (as many bytes as a typed line may keep).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tessgen/answer_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
    std::optional<std::string> answer = tessgen::parseAnswer(line);
    if (answer && answer->size() > line.size()) std::abort();
    float value = tessgen::answerNumber(answer ? *answer : line);
    int code = tessgen::iconNumberOf(value);
    if (code < -1 || code > 255) std::abort();
    if (code >= 0 && !(value >= 0.0f && value <= 255.0f)) std::abort();
    for (size_t width : {size_t(4), size_t(7), size_t(24)})
        if (tessgen::fitAnswer(line, width).size() != width) std::abort();
    return 0;
}
