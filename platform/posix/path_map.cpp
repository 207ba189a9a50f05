#include "platform/posix/path_map.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

#include "common/ascii_case.h"
#include "platform/posix/text_codec.h"

namespace kestrane::posix {
namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The folder that stands for drive letter `letter`, without a trailing '/'.
bool DriveRoot(char letter, std::string& root) {
    letter = FoldAsciiLetter(letter);
    std::string prefix = WinePrefixFolder();
    if (!prefix.empty()) {
        std::string link = prefix + "/dosdevices/" + letter + ":";
        if (Exists(link)) {
            root = link;
            return true;
        }
    }
    if (letter == 'z') {
        root.clear();
        return true;
    }
    return false;
}

// Finds the entry of folder whose name equals component ignoring ASCII case.
bool FindIgnoringCase(const std::string& folder, const std::string& component, std::string& found) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool ok = false;
    while (dirent* entry = readdir(dir)) {
        if (NamesEqualIgnoringAsciiCase(component.c_str(), entry->d_name)) {
            found = entry->d_name;
            ok = true;
            break;
        }
    }
    closedir(dir);
    return ok;
}

}  // namespace

bool StartsWithDriveLetter(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string WinePrefixFolder() {
    if (const char* wine = std::getenv("WINEPREFIX"); wine != nullptr && *wine != '\0') {
        return wine;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home) + "/.wine";
    }
    return "";
}

bool MapPath(const char* cp932Path, std::string& nativePath) {
    std::string utf8;
    if (!Cp932ToUtf8Strict(cp932Path, utf8)) return false;
    for (char& c : utf8) {
        if (c == '\\') c = '/';
    }
    std::string base;  // folder the remaining path is relative to; "" means the root for absolute
    std::string rest = utf8;
    bool absolute = false;
    if (StartsWithDriveLetter(rest)) {
        if (!DriveRoot(rest[0], base)) return false;
        rest.erase(0, 2);
        absolute = true;
    } else if (!rest.empty() && rest[0] == '/') {
        absolute = true;
    }
    std::string whole = absolute ? base + "/" + rest : rest;
    if (rest.empty() || Exists(whole)) {
        nativePath = whole;
        return true;
    }
    // Walk the components, correcting the case of those that do not exist as spelled.
    std::string current = base;  // "" is the root (absolute) or the working directory (relative)
    bool parentExists = true;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t slash = rest.find('/', start);
        if (slash == std::string::npos) slash = rest.size();
        std::string component = rest.substr(start, slash - start);
        start = slash + 1;
        if (component.empty()) continue;
        std::string joined = (current.empty() && !absolute) ? component : current + "/" + component;
        if (parentExists && component != "." && component != ".." && !Exists(joined)) {
            std::string folder = current.empty() ? (absolute ? "/" : ".") : current;
            std::string found;
            if (FindIgnoringCase(folder, component, found)) {
                joined = (current.empty() && !absolute) ? found : current + "/" + found;
            } else {
                parentExists = false;
            }
        }
        current = joined;
    }
    if (!rest.empty() && rest.back() == '/') current += "/";
    nativePath = current.empty() ? (absolute ? "/" : ".") : current;
    return true;
}

}  // namespace kestrane::posix
