// Prints the texts of the top-level window whose title starts with the given text: its title, then
// the text of every control in it (labels, buttons, edit boxes, a box's message), one a line, in
// UTF-8. Exit code 0 when such a window was found, 1 when none was.
//   window_texts TITLE-PREFIX
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

const wchar_t* wanted = nullptr;
HWND found = nullptr;

BOOL CALLBACK Look(HWND window, LPARAM) {
    wchar_t title[512];
    if (IsWindowVisible(window) && GetWindowTextW(window, title, 512) > 0 &&
        std::wcsncmp(title, wanted, std::wcslen(wanted)) == 0) {
        found = window;
        return FALSE;
    }
    return TRUE;
}

void PrintText(HWND window) {
    wchar_t text[2048];
    // WM_GETTEXT reads an edit box of another process too.
    const LRESULT length = SendMessageW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text));
    if (length <= 0) return;
    char utf8[8192];
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8,
                                         sizeof utf8 - 1, nullptr, nullptr);
    if (size <= 0) return;
    utf8[size] = '\0';
    std::printf("%s\n", utf8);
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
    PrintText(child);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    wanted = argv[1];
    EnumWindows(Look, 0);
    if (found == nullptr) return 1;
    PrintText(found);
    EnumChildWindows(found, PrintChild, 0);
    return 0;
}
