#include "platform/windows/dialog_font.h"

#include <cstring>
#include <cwchar>

namespace kestrane::windows {
namespace {

// The fixed part of DLGTEMPLATE: style, extended style, item count, x, y, cx, cy.
constexpr std::size_t kFixedHeaderSize = 18;

struct FontField {
    std::size_t faceOffset = 0;   // where the face's characters start
    std::size_t faceEnd = 0;      // just past its NUL
    std::size_t itemsOffset = 0;  // the first item, DWORD-aligned
};

WORD WordAt(const BYTE* bytes, std::size_t offset) {
    WORD value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// Skips a NUL-terminated UTF-16 string; false when it runs past the end.
bool SkipString(const BYTE* bytes, std::size_t size, std::size_t& offset) {
    for (; offset + 2 <= size; offset += 2) {
        if (WordAt(bytes, offset) == 0) {
            offset += 2;
            return true;
        }
    }
    return false;
}

// A menu or class field: 0 (none), 0xFFFF and an ordinal, or a string.
bool SkipNameOrOrdinal(const BYTE* bytes, std::size_t size, std::size_t& offset) {
    if (offset + 2 > size) return false;
    const WORD first = WordAt(bytes, offset);
    if (first == 0) {
        offset += 2;
        return true;
    }
    if (first == 0xFFFF) {
        offset += 4;
        return offset <= size;
    }
    return SkipString(bytes, size, offset);
}

bool FindFontField(const BYTE* dialog, std::size_t size, FontField& field) {
    if (dialog == nullptr || size < kFixedHeaderSize) return false;
    // An extended template starts with version 1 and signature 0xFFFF.
    if (WordAt(dialog, 0) == 1 && WordAt(dialog, 2) == 0xFFFF) return false;
    DWORD style;
    std::memcpy(&style, dialog, sizeof style);
    if ((style & DS_SETFONT) == 0) return false;
    std::size_t offset = kFixedHeaderSize;
    if (!SkipNameOrOrdinal(dialog, size, offset) || !SkipNameOrOrdinal(dialog, size, offset) ||
        !SkipString(dialog, size, offset)) {
        return false;
    }
    offset += 2;  // the point size
    field.faceOffset = offset;
    if (!SkipString(dialog, size, offset)) return false;
    field.faceEnd = offset;
    field.itemsOffset = (offset + 3) & ~std::size_t{3};
    return field.itemsOffset <= size;
}

}  // namespace

std::wstring DialogFontFace(const BYTE* dialog, std::size_t size) {
    FontField field;
    if (!FindFontField(dialog, size, field)) return {};
    std::wstring face((field.faceEnd - field.faceOffset) / 2 - 1, L'\0');
    std::memcpy(face.data(), dialog + field.faceOffset, face.size() * 2);
    return face;
}

std::vector<BYTE> WithDialogFontFace(const BYTE* dialog, std::size_t size, const wchar_t* face) {
    FontField field;
    if (!FindFontField(dialog, size, field)) return {};
    std::vector<BYTE> result(dialog, dialog + field.faceOffset);
    const std::size_t faceBytes = (std::wcslen(face) + 1) * 2;
    const BYTE* faceStart = reinterpret_cast<const BYTE*>(face);
    result.insert(result.end(), faceStart, faceStart + faceBytes);
    result.resize((result.size() + 3) & ~std::size_t{3}, 0);
    result.insert(result.end(), dialog + field.itemsOffset, dialog + size);
    return result;
}

namespace {
int CALLBACK NoteFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}
}  // namespace

bool FontFaceInstalled(const std::wstring& face) {
    if (face.empty() || face.size() >= LF_FACESIZE) return false;
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    face.copy(wanted.lfFaceName, face.size());
    bool found = false;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &wanted, NoteFound, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

}  // namespace kestrane::windows
