/*
 * Splits a code page 932 path into drive, folder, base name and extension, swaps in the parts the
 * caller gives, and rebuilds the path into a fixed buffer. Every scan steps by Cp932CharLength, so
 * a 0x5C trail byte is never taken for a separator. Each part is cut to its capacity, and then the
 * rebuilt whole is cut too. A complete flag passed by reference is cleared by any cut and becomes
 * the result.
 */
#include "common/compose_path.h"

#include <cstring>
#include <string>

#include "common/cp932.h"

namespace kestrane {
namespace {

struct PathParts {
    std::string drive;
    std::string folder;
    std::string baseName;
    std::string extension;
};

// Cuts a part to its buffer's capacity less the NUL, without splitting a double-byte character.
std::string CutToCapacity(std::string part, std::size_t capacity, bool& complete) {
    // Shorter than capacity leaves room for the NUL: capacity 3 keeps "C:" whole.
    if (part.size() < capacity) return part;
    complete = false;
    std::size_t end = 0;
    while (end < part.size()) {
        std::size_t next = end + Cp932CharLength(part.c_str() + end);
        // With capacity 256, end reaches at most 255; a double-byte character starting at 254 is
        // dropped, leaving 254.
        if (next > capacity - 1) break;
        end = next;
    }
    part.resize(end);
    return part;
}

PathParts SplitPath(const char* path) {
    PathParts parts;
    const char* rest = path;
    // The length check keeps a lead byte whose trail is ':' from reading as a drive.
    if (path[0] != '\0' && Cp932CharLength(path) == 1 && path[1] == ':') {
        parts.drive.assign(path, 2);
        rest = path + 2;
    }
    const char* folderEnd = rest;  // one past the last separator
    const char* lastDot = nullptr;
    for (const char* p = rest; *p != '\0'; p += Cp932CharLength(p)) {
        if (Cp932CharLength(p) != 1) continue;
        if (*p == '\\' || *p == '/') {
            folderEnd = p + 1;
            // A dot seen before the last separator belongs to a folder, so it is forgotten.
            lastDot = nullptr;
        } else if (*p == '.') {
            lastDot = p;
        }
    }
    parts.folder.assign(rest, folderEnd);
    if (lastDot != nullptr) {
        parts.baseName.assign(folderEnd, lastDot);
        // The extension keeps its dot: "a\b.c.txt" gives folder "a\", base "b.c" and extension
        // ".txt".
        parts.extension.assign(lastDot);
    } else {
        parts.baseName.assign(folderEnd);
    }
    return parts;
}

}  // namespace

bool ComposePath(char* output, const char* path, const char* drive, const char* folder,
                 const char* baseName, const char* extension) {
    PathParts parts = SplitPath(path);
    if (drive != nullptr) parts.drive = drive;
    if (folder != nullptr) parts.folder = folder;
    if (baseName != nullptr) parts.baseName = baseName;
    if (extension != nullptr) parts.extension = extension;
    // Each part is held in a buffer of fixed capacity; a longer one is cut to fit.
    bool complete = true;
    parts.drive = CutToCapacity(parts.drive, 3, complete);
    parts.folder = CutToCapacity(parts.folder, kPathCapacity, complete);
    parts.baseName = CutToCapacity(parts.baseName, kPathCapacity, complete);
    parts.extension = CutToCapacity(parts.extension, kPathCapacity, complete);

    std::string rebuilt;
    if (!parts.drive.empty()) {
        // Only the drive's first byte is kept, followed by ':'.
        rebuilt += parts.drive[0];
        rebuilt += ':';
    }
    if (!parts.folder.empty()) {
        rebuilt += parts.folder;
        if (!EndsWithSeparator(parts.folder.c_str())) rebuilt += '\\';
    }
    rebuilt += parts.baseName;
    if (!parts.extension.empty()) {
        // An extension given as "bak" gains its dot.
        if (parts.extension[0] != '.') rebuilt += '.';
        rebuilt += parts.extension;
    }
    // Parts that each fit can still join to more than 255 bytes.
    std::string fitted = CutToCapacity(rebuilt, kPathCapacity, complete);
    // SplitPath has already copied path into strings, so output may overlap path.
    std::memcpy(output, fitted.c_str(), fitted.size() + 1);
    return complete;
}

}  // namespace kestrane
