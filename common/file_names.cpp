#include "common/file_names.h"

#include <string>

#include "common/ascii_case.h"
#include "common/cp932.h"

namespace kestrane {

bool IsWindowsDeviceName(std::string_view component) {
    while (!component.empty() && (component.back() == '.' || component.back() == ' '))
        component.remove_suffix(1);
    std::string base = FoldAsciiCase(std::string(component.substr(0, component.find('.'))));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static const char* const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* device : kDevices) {
        if (base == device) return true;
    }
    return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

bool IsPlainFileName(const char* name) {
    if (name[0] == '\0') return false;
    bool onlyDotsAndBlanks = true;
    for (const char* p = name; *p != '\0'; p += Cp932CharLength(p)) {
        if (Cp932CharLength(p) == 1 && (*p == '\\' || *p == '/' || *p == ':')) return false;
        if (*p != '.' && *p != ' ') onlyDotsAndBlanks = false;
    }
    return !onlyDotsAndBlanks && !IsWindowsDeviceName(name);
}

bool StartsWithDriveRootOrShare(const char* name) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const char letter = static_cast<char>(name[0] | 0x20);
    const bool drive = letter >= 'a' && letter <= 'z' && name[1] == ':' && separator(name[2]);
    const bool share =
        separator(name[0]) && separator(name[1]) && name[2] != '\0' && !separator(name[2]);
    return drive || share;
}

}  // namespace kestrane
