// Asks the top-level window whose title starts with the given text to close, as a click on its
// close box does (WM_CLOSE). Exit code 0 when such a window was found, 1 when none was.
//   close_window TITLE-PREFIX
#include <windows.h>

#include <cwchar>

namespace {

const wchar_t* wanted = nullptr;
HWND found = nullptr;

BOOL CALLBACK Look(HWND window, LPARAM) {
    wchar_t title[512];
    if (GetWindowTextW(window, title, 512) > 0 &&
        std::wcsncmp(title, wanted, std::wcslen(wanted)) == 0) {
        found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    wanted = argv[1];
    EnumWindows(Look, 0);
    if (found == nullptr) return 1;
    PostMessageW(found, WM_CLOSE, 0, 0);
    return 0;
}
