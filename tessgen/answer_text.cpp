#include "tessgen/answer_text.h"

#include <cmath>
#include <cstdlib>

namespace tessgen {

namespace {

bool isGap(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value of a digit in bases up to 16, or 99 when it is none.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 99;
}

// Reads "&H...", "&O..." or "&..." from text[i] (the '&').
float wholeNumberInBase(std::string_view text, size_t i) {
    ++i;
    int base = 8;
    if (i < text.size() && (text[i] == 'H' || text[i] == 'h')) {
        base = 16;
        ++i;
    } else if (i < text.size() && (text[i] == 'O' || text[i] == 'o')) {
        ++i;
    }
    double value = 0;
    for (; i < text.size() && digitValue(text[i]) < base; ++i) {
        value = value * base + digitValue(text[i]);
        if (value > 1e30) value = 1e30;  // far out of every range; keeps the sum finite
    }
    return float(value);
}

}  // namespace

std::optional<std::string> parseAnswer(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && isGap(line[i])) ++i;
    std::string item;
    if (i < line.size() && line[i] == '"') {
        size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) close = line.size();
        item = std::string(line.substr(i + 1, close - i - 1));
        i = close < line.size() ? close + 1 : close;
    } else {
        size_t comma = line.find(',', i);
        if (comma == std::string_view::npos) comma = line.size();
        item = std::string(line.substr(i, comma - i));
        while (!item.empty() && item.back() == ' ') item.pop_back();
        i = comma;
    }
    while (i < line.size() && isGap(line[i])) ++i;
    if (i < line.size()) return std::nullopt;
    return item;
}

float answerNumber(std::string_view text) {
    size_t i = 0;
    auto skipGaps = [&] {
        while (i < text.size() && isGap(text[i])) ++i;
    };
    skipGaps();
    if (i < text.size() && text[i] == '&') return wholeNumberInBase(text, i);

    // The number is gathered without its gaps and then converted once, so that the
    // result is the 32-bit float nearest to the decimal value typed.
    std::string number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') number += '-';
        ++i;
    }
    bool digits = false;
    auto readDigits = [&] {
        for (;;) {
            skipGaps();
            if (i >= text.size() || !isDigit(text[i])) return;
            number += text[i++];
            digits = true;
        }
    };
    readDigits();
    if (i < text.size() && text[i] == '.') {
        number += '.';
        ++i;
        readDigits();
    }
    if (!digits) return 0.0f;

    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        skipGaps();
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        std::string exponent;
        for (;;) {
            skipGaps();
            if (i >= text.size() || !isDigit(text[i])) break;
            if (!(exponent.empty() && text[i] == '0')) exponent += text[i];
            ++i;
        }
        // An exponent of more than five digits is beyond every float either way.
        if (exponent.size() > 5) exponent = "99999";
        if (!exponent.empty()) number += (negative ? "e-" : "e") + exponent;
    }
    // strtof reads the point of the C locale, which tessgen never leaves.
    return std::strtof(number.c_str(), nullptr);
}

int iconNumberOf(float value) {
    if (!(value >= 0.0f && value <= 255.0f)) return -1;  // NaN too
    return int(std::nearbyint(value));  // the default rounding sends halves to even
}

std::string fitAnswer(std::string_view text, size_t width) {
    std::string out(text.substr(0, width));
    out.resize(width, ' ');
    return out;
}

}  // namespace tessgen
