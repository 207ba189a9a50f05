// The Windows layer's conversions at the system boundary, run under Wine in a prefix of any code
// page: code page 932 names reach the wide API intact, and what code page 932 cannot hold fails
// instead of turning into a look-alike or a '?'.
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "platform/windows/code_page_932.h"
#include "platform/windows/dialog_font.h"

namespace {

int passed = 0, failed = 0;

void Check(bool ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what);
    }
}

// Creates a file by its code page 932 name and finds it again by the wide name it should have.
bool CreatesAs(const std::string& cp932, const wchar_t* wide) {
    HANDLE file = CreateFileA(cp932.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    const bool found = GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
    DeleteFileW(wide);
    return found;
}

}  // namespace

int main() {
    using kestrane::windows::Cp932ToWide;
    using kestrane::windows::WideToCp932;
    // 表 is 0x95 0x5C: its second byte is no separator.
    Check(CreatesAs("\x95\x5C.txt", L"\u8868.txt"), "a name whose trail byte is 0x5C");
    // ｱｲｳ: half-width katakana, one byte each.
    Check(CreatesAs("\xB1\xB2\xB3.txt", L"\uFF71\uFF72\uFF73.txt"), "half-width katakana");
    // 127 double-byte characters and one byte: 255 bytes, 128 characters.
    std::string longName;
    std::wstring longWide;
    for (int i = 0; i < 127; ++i) {
        longName += "\x82\xA0";  // あ
        longWide += L'\u3042';
    }
    longName += "x";
    longWide += L'x';
    Check(longName.size() == 255 && CreatesAs(longName, longWide.c_str()), "a 255-byte name");
    Check(CreateFileA("", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) ==
              INVALID_HANDLE_VALUE,
          "an empty name opens nothing");
    Check(CreateFileA("\x81", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) ==
                  INVALID_HANDLE_VALUE &&
              GetLastError() == ERROR_FILE_NOT_FOUND,
          "a cut double-byte character is a missing file");

    std::string text;
    std::wstring wide;
    Check(Cp932ToWide("\x81\x60", wide) && wide == L"\uFF5E", "0x8160 is U+FF5E");
    Check(!WideToCp932(L"\u301C", text), "U+301C (wave dash) has no best-fit stand-in");
    Check(!WideToCp932(L"caf\u00E9", text), "an accented letter code page 932 lacks fails");
    Check(WideToCp932(L"", text) && text.empty(), "an empty text");

    // A folder whose name code page 932 cannot hold: its paths cannot be given to the programs.
    CreateDirectoryW(L"caf\u00E9", nullptr);
    SetCurrentDirectoryW(L"caf\u00E9");
    char buffer[MAX_PATH];
    Check(GetFullPathNameA("x.txt", sizeof buffer, buffer, nullptr) == 0,
          "a full path that code page 932 cannot hold fails");
    SetCurrentDirectoryW(L"..");
    RemoveDirectoryW(L"caf\u00E9");

    // A dialog template's font replaced by a longer face: the items move to the next DWORD and are
    // otherwise the same bytes.
    std::vector<BYTE> dialog(18, 0);
    dialog[0] = DS_SETFONT;
    dialog[8] = 1;  // one item
    auto appendWide = [&](const wchar_t* text) {
        for (const wchar_t* c = text;; ++c) {
            dialog.push_back(static_cast<BYTE>(*c & 0xFF));
            dialog.push_back(static_cast<BYTE>(*c >> 8));
            if (*c == 0) break;
        }
    };
    dialog.insert(dialog.end(), {0, 0, 0, 0});  // no menu, no class
    appendWide(L"T");
    dialog.insert(dialog.end(), {9, 0});  // 9 points
    appendWide(L"ＭＳ Ｐゴシック");
    const std::size_t itemsAt = (dialog.size() + 3) & ~std::size_t{3};
    dialog.resize(itemsAt, 0);
    const std::vector<BYTE> item = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    dialog.insert(dialog.end(), item.begin(), item.end());
    using kestrane::windows::DialogFontFace;
    Check(DialogFontFace(dialog.data(), dialog.size()) == L"ＭＳ Ｐゴシック",
          "the face a dialog template names");
    const std::vector<BYTE> shell =
        kestrane::windows::WithDialogFontFace(dialog.data(), dialog.size(), L"MS Shell Dlg");
    const std::size_t movedTo = shell.size() - item.size();
    Check(DialogFontFace(shell.data(), shell.size()) == L"MS Shell Dlg" && movedTo % 4 == 0 &&
              std::equal(item.begin(), item.end(), shell.begin() + movedTo) &&
              std::equal(dialog.begin(), dialog.begin() + 18, shell.begin()),
          "the face replaced, the items aligned and unchanged");
    dialog[0] = 0;
    Check(DialogFontFace(dialog.data(), dialog.size()).empty() &&
              kestrane::windows::WithDialogFontFace(dialog.data(), dialog.size(), L"X").empty(),
          "a template without DS_SETFONT names no face");
    dialog[0] = DS_SETFONT;
    Check(DialogFontFace(dialog.data(), 30).empty(), "a cut template names no face");
    std::printf("the dialog's own face is %sinstalled here\n",
                kestrane::windows::FontFaceInstalled(L"ＭＳ Ｐゴシック") ? "" : "not ");

    std::printf("boundary: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
