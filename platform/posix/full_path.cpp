/*
 * Turns code page 932 paths into absolute Windows-style paths, and says whether a path names a
 * folder. FullWindowsPath picks a drive and anchors a relative name at that drive's root or at the
 * working directory. It then rebuilds the path from the parts that Components returns, so
 * GetFullPathNameA only measures and copies the result.
 */
#include "platform/posix/full_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/cp932.h"
#include "platform/posix/path_map.h"
#include "platform/posix/text_codec.h"
#include "platform/win32.h"

namespace kestrane::posix {
namespace {

bool IsSeparatorAt(const std::string& path, std::size_t i) {
    return path[i] == '\\' || path[i] == '/';
}

// Splits at separators, judging characters, and resolves "." and "..".
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::string current;
    auto finish = [&] {
        // A ".." above the first part is dropped, so "\..\a" yields just "a".
        if (current == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!current.empty() && current != ".") {
            parts.push_back(current);
        }
        current.clear();
    };
    for (std::size_t i = 0; i < path.size();) {
        // Stepping by whole characters keeps the second byte of a double-byte character from being
        // taken as a separator.
        int length = Cp932CharLength(path.c_str() + i);
        if (length == 1 && IsSeparatorAt(path, i)) {
            finish();
        } else {
            current.append(path, i, static_cast<std::size_t>(length));
        }
        i += static_cast<std::size_t>(length);
    }
    finish();
    return parts;
}

}  // namespace

bool FullWindowsPath(const std::string& path, std::string& full) {
    std::string drive = "Z:";
    std::string rest = path;
    if (StartsWithDriveLetter(path)) {
        drive = path.substr(0, 2);
        rest = path.substr(2);
    }
    if (rest.empty() || !IsSeparatorAt(rest, 0)) {
        if (StartsWithDriveLetter(path)) {
            // For example, "C:" gives rest "\", no parts, and then "C:\" through the size-2 rule
            // below.
            rest = "\\" + rest;  // a drive-relative name: taken from that drive's root
        } else {
            char native[4096];
            std::string cwd;
            // A working directory that has no strict code page 932 form fails the whole call.
            if (getcwd(native, sizeof native) == nullptr || !Utf8ToCp932Strict(native, cwd)) {
                return false;
            }
            rest = cwd + "/" + rest;
        }
    }
    full = drive;
    for (const std::string& part : Components(rest)) full += "\\" + part;
    bool trailing = !rest.empty() && EndsWithSeparator(rest.c_str());
    // For example, "C:a\..\b\" becomes "C:\b\"; a bare root such as "Z:" gets its backslash here.
    if (full.size() == 2 || trailing) full += "\\";
    return true;
}

bool IsExistingFolder(const std::string& path) {
    std::string native;
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder.
    return MapPath(path.c_str(), native) && stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace kestrane::posix

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
    std::string full;
    if (fileName == nullptr || !kestrane::posix::FullWindowsPath(fileName, full)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Too small a buffer returns the size needed including the terminator; success returns the
    // length without it.
    if (full.size() + 1 > bufferLength) return static_cast<DWORD>(full.size() + 1);
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    if (filePart != nullptr) {
        // full always holds a backslash after the drive, so rfind finds one; a path ending in '\'
        // has no file part.
        std::size_t slash = full.rfind('\\');
        *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
    }
    return static_cast<DWORD>(full.size());
}
