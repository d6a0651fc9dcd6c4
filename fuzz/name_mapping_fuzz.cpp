// Arbitrary bytes as file names and texts through the mapping between UTF-8 and code page
// 437, checked against a UTF-8 decoder and a code page table of the target's own: every
// sequence decoded or refused as documented (overlong forms, surrogates, truncated
// sequences, stray continuation bytes and characters above U+10FFFF refused), every
// character code page 437 lacks replaced by '?' or refused, every exact mapping converted
// back to the same bytes (Greek beta, typed for the sharp s, to the sharp s), and the path pieces,
// case rules and host names consistent. The input is copied to a buffer of its own size, so a read
// past it is caught. Nothing here looks at the disk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/cp437.h"
#include "dos/path.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// One step of decoding at `at`: the character and its length in bytes, or -1 and 1 for a
// byte that begins no well-formed sequence.
struct Decoded {
    long c;
    size_t length;
};

Decoded decodeAt(const uint8_t* p, size_t n, size_t at) {
    const uint8_t b = p[at];
    if (b < 0x80) return {b, 1};
    size_t length;
    long c, minimum;
    if ((b & 0xE0) == 0xC0) {
        length = 2, c = b & 0x1F, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, c = b & 0x0F, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, c = b & 0x07, minimum = 0x10000;
    } else {
        return {-1, 1};  // a continuation byte or one that UTF-8 never uses
    }
    if (n - at < length) return {-1, 1};
    for (size_t i = 1; i < length; ++i) {
        if ((p[at + i] & 0xC0) != 0x80) return {-1, 1};
        c = (c << 6) | (p[at + i] & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {-1, 1};
    return {c, length};
}

// Code page 437's bytes for a character, from the table of what each byte shows: ASCII
// and control characters as themselves, the rest by their glyph (the byte from 0x7F up
// first, then a control byte's glyph), and Greek beta typed for the sharp s.
int byteFor(long c) {
    if (c < 0x7F) return int(c);
    for (int b = 0x7F; b <= 0xFF; ++b)
        if (long(dos::cp437ToUnicode(uint8_t(b))) == c) return b;
    for (int b = 1; b < 0x20; ++b)
        if (long(dos::cp437ToUnicode(uint8_t(b))) == c) return b;
    if (c == 0x03B2) return 0xE1;
    return -1;
}

bool wellFormed(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n;) {
        const Decoded d = decodeAt(p, n, i);
        if (d.c < 0) return false;
        i += d.length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A buffer of exactly the input's size, so that a read past it is caught.
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    const uint8_t* p = copy.get();
    const std::string_view text(reinterpret_cast<const char*>(p), size);

    // Decoding sequence by sequence; the functions read only the bytes they are given.
    std::string substituted;
    std::string exact;
    std::string roundTrip;  // what an exact mapping converts back to
    bool notUtf8 = false, lacking = false;
    for (size_t i = 0; i < size;) {
        const Decoded d = decodeAt(p, size, i);
        const int n = dos::utf8SequenceLength(p[i]);
        if (p[i] >= 0xC2 && p[i] <= 0xF4) {
            check(n == (p[i] < 0xE0 ? 2 : p[i] < 0xF0 ? 3 : 4));
            if (size - i >= size_t(n)) {
                // A private copy of just the sequence's bytes: no reading beyond them.
                const std::unique_ptr<uint8_t[]> seq(new uint8_t[size_t(n)]);
                std::memcpy(seq.get(), p + i, size_t(n));
                const long c = dos::decodeUtf8(seq.get(), n);
                check(c == (d.length == size_t(n) ? d.c : -1));
            }
        } else {
            check(n == 0);
        }
        if (d.c < 0x80) {
            // ASCII, control bytes among them, and bytes that form no character pass as
            // they are.
            substituted += char(p[i]);
            exact += char(p[i]);
            roundTrip += char(p[i]);
            notUtf8 = notUtf8 || d.c < 0;
        } else {
            const int b = byteFor(d.c);
            check(dos::unicodeToCp437(char32_t(d.c)) == b);
            substituted += b < 0 ? '?' : char(b);
            if (b < 0x20 || b == 0x7F)
                lacking = true;  // lacking, or only a control byte's glyph
            else
                exact += char(b);
            // Greek beta, typed for the sharp s, comes back as the sharp s.
            roundTrip +=
                d.c == 0x03B2 ? std::string("\xC3\x9F") : std::string(text.substr(i, d.length));
        }
        i += d.length;
    }
    check(dos::utf8ToCp437(text) == substituted);

    std::string out = "untouched";
    const dos::Cp437Mapping mapping = dos::utf8ToCp437Exact(text, out);
    const dos::Cp437Mapping expected = notUtf8   ? dos::Cp437Mapping::NotUtf8
                                       : lacking ? dos::Cp437Mapping::Lacking
                                                 : dos::Cp437Mapping::Exact;
    check(mapping == expected);
    if (mapping == dos::Cp437Mapping::Exact) {
        check(out == exact);
        // An exact mapping goes back to the very bytes it came from, but for beta.
        check(dos::cp437ToUtf8(out) == roundTrip);
    } else {
        check(out == "untouched");
    }

    // Any bytes read as code page 437 give well-formed UTF-8 that maps back exactly.
    const std::string shown = dos::cp437ToUtf8(std::string(text));
    check(wellFormed(reinterpret_cast<const uint8_t*>(shown.data()), shown.size()));
    check(dos::utf8ToCp437(shown) == text);
    std::string back;
    check(dos::utf8ToCp437Exact(shown, back) == dos::Cp437Mapping::Exact && back == text);

    // A command-line argument: a DOS name when it maps exactly, the host's bytes when it is
    // not UTF-8 or only its folders lack characters, refused when its own name does.
    const std::optional<std::string> name = dos::nameFromArgument(text);
    if (mapping == dos::Cp437Mapping::Exact) {
        // (No argument holds a NUL byte, the mark of a host name.)
        check(name && *name == out && (text.empty() || text[0] == '\0' || !dos::isHostName(*name)));
    } else if (mapping == dos::Cp437Mapping::NotUtf8) {
        check(name && *name == dos::hostName(text));
    } else {
        const size_t cut = text.find_last_of('/');
        std::string last;
        const bool lastExact =
            cut != std::string_view::npos &&
            dos::utf8ToCp437Exact(text.substr(cut + 1), last) == dos::Cp437Mapping::Exact;
        check(lastExact ? name && *name == dos::hostName(text) : !name);
    }

    // Host names carry their bytes unchanged and are shown in code page 437.
    const std::string host = dos::hostName(text);
    check(dos::isHostName(host) && host.size() == size + 1 && host.substr(1) == text);
    check(dos::resolvePath(host) == text);
    check(dos::displayName(host) == substituted);

    // The pieces of a path join to the path again; letter case as DOS has it.
    const std::string path(text);
    const dos::PathParts parts = dos::splitPath(path);
    check(dos::joinPath(parts) == path);
    check(parts.ext.empty() || parts.ext.front() == '.');
    check(parts.drive.empty() || parts.drive.size() == 2);
    const std::string upper = dos::upperDos(path);
    check(upper.size() == path.size() && dos::upperDos(upper) == upper);
    check(dos::equalsIgnoreCase(path, upper) && dos::equalsIgnoreCase(upper, path));
    const std::string ascii = dos::upperAscii(path);
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = (unsigned char)path[i];
        check((unsigned char)ascii[i] == (c >= 'a' && c <= 'z' ? c - 32 : c));
        if (c < 0x80) check(upper[i] == ascii[i]);
    }
    if (size >= 2) {
        // Two halves are equal without regard to case only when their capitals are.
        const std::string a = path.substr(0, size / 2), b = path.substr(size / 2, size / 2);
        check(dos::equalsIgnoreCase(a, b) == (dos::upperDos(a) == dos::upperDos(b)));
    }
    return 0;
}
