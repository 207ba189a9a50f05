// The Wine suites' hands and eyes on a top-level window, found by the start of its title:
//   test_window close TITLE-PREFIX   asks it to close, as a click on its close box does (WM_CLOSE)
//   test_window texts TITLE-PREFIX   prints its title, then the text of every control in it
//                                    (labels, buttons, edit boxes, a box's message), one a line,
//                                    in UTF-8: what a player reads, read from the window
// Exit code 0 when such a window was found, 1 when none was, 2 on a wrong command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

const wchar_t* wanted = nullptr;
bool visibleOnly = false;
HWND found = nullptr;

BOOL CALLBACK Look(HWND window, LPARAM) {
    wchar_t title[512];
    if ((!visibleOnly || IsWindowVisible(window)) && GetWindowTextW(window, title, 512) > 0 &&
        std::wcsncmp(title, wanted, std::wcslen(wanted)) == 0) {
        found = window;
        return FALSE;
    }
    return TRUE;
}

void PrintText(HWND window) {
    wchar_t text[2048];
    // WM_GETTEXT reads the controls of another process too.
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
    if (argc < 3) return 2;
    const bool close = std::wcscmp(argv[1], L"close") == 0;
    if (!close && std::wcscmp(argv[1], L"texts") != 0) return 2;
    wanted = argv[2];
    visibleOnly = !close;
    EnumWindows(Look, 0);
    if (found == nullptr) return 1;
    if (close) {
        PostMessageW(found, WM_CLOSE, 0, 0);
        return 0;
    }
    PrintText(found);
    EnumChildWindows(found, PrintChild, 0);
    return 0;
}
