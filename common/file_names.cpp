#include "common/file_names.h"

#include "common/compose_path.h"

#include <algorithm>
#include <cstring>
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

bool ForEachComponent(const char* name, bool (*visit)(std::string_view, void*), void* context) {
    const char* begin = name;
    for (const char* p = name;; p += Cp932CharLength(p)) {
        const bool end = *p == '\0';
        if (!end && !(Cp932CharLength(p) == 1 && (*p == '\\' || *p == '/'))) continue;
        std::string_view component(begin, static_cast<std::size_t>(p - begin));
        const auto dots = std::count(component.begin(), component.end(), '.');
        if (dots > 0 && component.find_first_not_of(". ") == std::string_view::npos) {
            // Made of dots and blanks only, it names this folder or the one above.
            component = dots >= 2 ? ".." : ".";
        } else {
            // A trailing byte that is '.' or ' ' is never the second byte of a character.
            while (!component.empty() && (component.back() == '.' || component.back() == ' '))
                component.remove_suffix(1);
        }
        if (!visit(component, context)) return false;
        if (end) return true;
        begin = p + 1;
    }
}

namespace {

// The small letter of a double-byte capital (first byte `lead`, second `trail`), as Windows folds
// it; 0 when the character has no small letter.
unsigned SmallOfDoubleByteCapital(unsigned lead, unsigned trail) {
    const unsigned code = lead << 8 | trail;
    if (code >= 0x8260 && code <= 0x8279) return code + 0x21;  // Ａ-Ｚ to ａ-ｚ
    if (code >= 0x839F && code <= 0x83B6) return code + 0x20;  // Α-Ω to α-ω
    if (code >= 0x8440 && code <= 0x8460) {                    // А-Я to а-я, which skip 0x847F
        const unsigned index = code - 0x8440;
        return 0x8470 + index + (index >= 15 ? 1 : 0);
    }
    if (code >= 0x8754 && code <= 0x875D) return 0xFA40 + (code - 0x8754);  // Ⅰ-Ⅹ to ⅰ-ⅹ
    if (code >= 0xFA4A && code <= 0xFA53) return 0xFA40 + (code - 0xFA4A);  // Ⅰ-Ⅹ (IBM) too
    if (code >= 0xEEEF && code <= 0xEEF8) return 0xFA40 + (code - 0xEEEF);  // ⅰ-ⅹ (NEC) as IBM
    return 0;
}

}  // namespace

std::string FoldCp932Case(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (IsCp932LeadByte(lead) && i + 1 < text.size()) {
            const auto trail = static_cast<unsigned char>(text[i + 1]);
            const unsigned small = SmallOfDoubleByteCapital(lead, trail);
            folded += static_cast<char>(small != 0 ? small >> 8 : lead);
            folded += static_cast<char>(small != 0 ? small & 0xFF : trail);
            i += 2;
        } else {
            folded += FoldAsciiLetter(static_cast<char>(lead));
            ++i;
        }
    }
    return folded;
}

BackupName BackupNameFor(const char* name, char* backup) {
    if (!ComposePath(backup, name, nullptr, nullptr, nullptr, ".old"))
        return BackupName::kDoesNotFit;
    return FileNameKey(backup) == FileNameKey(name) ? BackupName::kTheFileItself
                                                    : BackupName::kSeparate;
}

std::string FileNameKey(const char* name) {
    std::string key;
    ForEachComponent(name, [&key](std::string_view component) {
        if (component.empty() || component == ".") return true;
        if (!key.empty()) key += '\\';
        key += FoldCp932Case(component);
        return true;
    });
    return key;
}

bool WindowsAllowsEveryCharacterOf(const char* name) {
    for (const char* p = name; *p != '\0'; p += Cp932CharLength(p)) {
        if (Cp932CharLength(p) == 2) continue;
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || std::strchr("?*<>|\":", c) != nullptr) return false;
    }
    return true;
}

bool WindowsCanHoldName(const char* name) {
    if (!WindowsAllowsEveryCharacterOf(name)) return false;
    // A '.' or ' ' is never the second byte of a character, so testing the byte before a
    // separator, or the last byte, tests the component's last character.
    const auto endsBadly = [](const char* end) { return end[-1] == '.' || end[-1] == ' '; };
    const char* p = name;
    for (; *p != '\0'; p += Cp932CharLength(p)) {
        if (Cp932CharLength(p) == 2) continue;
        if ((*p == '\\' || *p == '/') && p > name && endsBadly(p)) return false;
    }
    return !(p > name && endsBadly(p));
}

bool StartsWithDriveRootOrShare(const char* name) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const char letter = static_cast<char>(name[0] | 0x20);
    const bool drive = letter >= 'a' && letter <= 'z' && name[1] == ':' && separator(name[2]);
    const bool share =
        separator(name[0]) && separator(name[1]) && name[2] != '\0' && !separator(name[2]);
    return drive || share;
}

bool IsNameInsideFolder(const char* name) {
    // A name with a character Windows forbids is refused on every build alike.
    if (!WindowsAllowsEveryCharacterOf(name)) return false;
    if (name[0] == '\\' || name[0] == '/') return false;  // rooted, or a UNC name
    if (name[0] != '\0' && Cp932CharLength(name) == 1 && name[1] == ':') return false;
    return ForEachComponent(name, [](std::string_view component) {
        return component != ".." && !IsWindowsDeviceName(component);
    });
}

}  // namespace kestrane
