#include "dos/path.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "dos/backend.h"
#include "dos/cp437.h"

namespace dos {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// The mark that begins a host name; no DOS name holds a NUL byte.
constexpr char HostNameMark = '\0';

// The capital of a code page 437 letter that DOS upper-cases, or the byte itself.
unsigned char upperDosByte(unsigned char c) {
    if (c >= 'a' && c <= 'z') return (unsigned char)(c - 'a' + 'A');
    switch (c) {
        case 0x81:
            return 0x9A;  // ü
        case 0x82:
            return 0x90;  // é
        case 0x84:
            return 0x8E;  // ä
        case 0x86:
            return 0x8F;  // å
        case 0x87:
            return 0x80;  // ç
        case 0x91:
            return 0x92;  // æ
        case 0x94:
            return 0x99;  // ö
        case 0xA4:
            return 0xA5;  // ñ
        default:
            return c;
    }
}

bool exists(const std::string& hostPath) {
    struct stat st;
    return detail::backend().lstat(hostPath, st) == 0;
}

// The entry of `folder` whose name, read as code page 437, equals the code page 437 `name`
// without regard to case; the first in sorted order when several do, so the choice does not
// depend on directory order. An entry that is not UTF-8 in code page 437's characters
// matches nothing.
std::string findCaseless(const std::string& folder, const std::string& name) {
    std::vector<std::string> entries;
    if (!detail::backend().listFolder(folder.empty() ? "." : folder, entries)) return {};
    std::string best;
    std::string entryName;
    for (std::string& entry : entries) {
        if (utf8ToCp437Exact(entry, entryName) != Cp437Mapping::Exact) continue;
        if (!equalsIgnoreCase(entryName, name)) continue;
        if (best.empty() || entry < best) best.swap(entry);
    }
    return best;
}

}  // namespace

PathParts splitPath(const std::string& path) {
    PathParts p;
    size_t start = 0;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        p.drive = path.substr(0, 2);
        start = 2;
    }
    size_t lastSep = std::string::npos;
    for (size_t i = start; i < path.size(); ++i)
        if (isSeparator(path[i])) lastSep = i;
    size_t nameStart = start;
    if (lastSep != std::string::npos) {
        p.dir = path.substr(start, lastSep + 1 - start);
        nameStart = lastSep + 1;
    }
    std::string name = path.substr(nameStart);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name != "..") {
        p.base = name.substr(0, dot);
        p.ext = name.substr(dot);
    } else {
        p.base = name;
    }
    return p;
}

std::string joinPath(const PathParts& parts) {
    std::string out = parts.drive + parts.dir;
    if (!parts.dir.empty() && !isSeparator(parts.dir.back())) out += '\\';
    out += parts.base;
    if (!parts.ext.empty()) {
        if (parts.ext.front() != '.') out += '.';
        out += parts.ext;
    }
    return out;
}

std::string resolvePath(const std::string& dosName) {
    if (isHostName(dosName)) return dosName.substr(1);
    std::string path = dosName;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        path.erase(0, 2);
    std::replace(path.begin(), path.end(), '\\', '/');

    std::string out;
    size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.push_back('/');
        while (i < path.size() && path[i] == '/') ++i;
    }
    bool missing = false;  // once a component is missing, nothing below it can exist
    while (i < path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        std::string comp = path.substr(i, end - i);
        i = end;
        while (i < path.size() && path[i] == '/') ++i;
        if (comp.empty()) continue;

        std::string folder = out.empty() ? "." : out;
        std::string candidate = out + cp437ToUtf8(comp);
        if (!missing && comp != "." && comp != ".." && !exists(candidate)) {
            std::string found = findCaseless(folder, comp);
            if (!found.empty())
                candidate = out + found;
            else
                missing = true;
        }
        out = candidate;
        if (i < path.size() || (end < path.size())) out += '/';
    }
    if (out.empty() && !path.empty()) out = path;  // only separators, e.g. "/"
    return out;
}

std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

std::string upperDos(std::string text) {
    for (char& c : text) c = char(upperDosByte((unsigned char)c));
    return text;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperDosByte((unsigned char)a[i]) != upperDosByte((unsigned char)b[i])) return false;
    return true;
}

std::optional<std::string> nameFromArgument(std::string_view argument) {
    std::string name;
    switch (utf8ToCp437Exact(argument, name)) {
        case Cp437Mapping::Exact:
            return name;
        case Cp437Mapping::NotUtf8:
            return hostName(argument);
        case Cp437Mapping::Lacking:
            break;
    }
    // Only the file's own name must be a DOS name; the folders above it are the host's.
    size_t cut = argument.find_last_of('/');
    if (cut == std::string_view::npos) return std::nullopt;
    std::string last;
    if (utf8ToCp437Exact(argument.substr(cut + 1), last) != Cp437Mapping::Exact)
        return std::nullopt;
    return hostName(argument);
}

std::string hostName(std::string_view hostPath) {
    std::string name(1, HostNameMark);
    name += hostPath;
    return name;
}

bool isHostName(std::string_view name) {
    return !name.empty() && name.front() == HostNameMark;
}

std::string displayName(const std::string& name) {
    return isHostName(name) ? utf8ToCp437(std::string_view(name).substr(1)) : name;
}

std::string programFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return {};
    return hostName(exe.parent_path().string());
}

}  // namespace dos
