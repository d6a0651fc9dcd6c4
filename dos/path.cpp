#include "dos/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace dos {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool exists(const std::string& hostPath) {
    struct stat st;
    return ::lstat(hostPath.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` without regard to case; the first in
// sorted order when several do, so the choice does not depend on directory order.
std::string findCaseless(const std::string& folder, const std::string& name) {
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return {};
    std::string best;
    while (dirent* e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == ".." || !equalsIgnoreCase(entry, name)) continue;
        if (best.empty() || entry < best) best.swap(entry);
    }
    ::closedir(d);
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
        std::string candidate = out + comp;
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

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

std::string programFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return {};
    return exe.parent_path().string();
}

}  // namespace dos
