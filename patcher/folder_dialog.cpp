/*
 * Runs the destination folder dialog. On opening it fills the caption, the description and the
 * proposed folder from the shared launcher state. On OK it reads the edited folder back into
 * launcher.proposedFolder and ends with 1. The Browse button opens the shell folder browser
 * through BrowseForInstallFolder, whose BrowseCallback shows the current selection in the
 * browser's status line; a chosen folder lands in launcher.browseResult and then in the edit box.
 * Cancel and closing the window end the dialog with -1.
 */
#include "patcher/folder_dialog.h"

#include <cstring>

#include "common/cp932.h"
#include "common/player_texts.h"
#include "patcher/dialog_ids.h"
#include "patcher/launcher_state.h"

namespace kestrane {
namespace {

constexpr int kBrowsePathCapacity = 1024;
constexpr int kStatusPathCapacity = 260;
constexpr int kStatusTextCapacity = 1024;
// BIF_VALIDATE together with BIF_EDITBOX makes the browser send BFFM_VALIDATEFAILEDA for a typed
// name that is not a folder, which BrowseCallback answers.
constexpr UINT kBrowseFlags =
    BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_STATUSTEXT | BIF_EDITBOX | BIF_VALIDATE;

INT_PTR OnCommand(HWND dialog, WORD command) {
    switch (command) {
        case IDOK:
            // The count includes the NUL, so at most 510 characters are read and the 512-byte
            // proposedFolder is never overrun.
            GetDlgItemTextA(dialog, IDC_FOLDER_EDIT, launcher.proposedFolder, kProposedFolderLimit);
            EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, -1);
            return TRUE;
        case IDC_BROWSE_BUTTON:
            // Only a result of 1 touches the edit box; a cancelled browser leaves the typed folder
            // as it was.
            if (BrowseForInstallFolder(dialog, launcher.browseResult) == 1) {
                SetDlgItemTextA(dialog, IDC_FOLDER_EDIT, launcher.browseResult);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

INT_PTR CALLBACK FolderDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
        case WM_INITDIALOG:
            SetWindowTextA(dialog, launcher.settings.caption);
            SetDlgItemTextA(dialog, IDC_DESCRIPTION, launcher.settings.description);
            SetDlgItemTextA(dialog, IDC_FOLDER_EDIT, launcher.proposedFolder);
            // The resource holds the Japanese labels.
            if (SpokenLanguage() != Language::kJapanese) {
                SetDlgItemTextA(dialog, IDC_FOLDER_LABEL, TextOf(PlayerText::kFolderLabel));
                SetDlgItemTextA(dialog, IDC_BROWSE_BUTTON, TextOf(PlayerText::kBrowseButton));
                SetDlgItemTextA(dialog, IDOK, TextOf(PlayerText::kOkButton));
                SetDlgItemTextA(dialog, IDCANCEL, TextOf(PlayerText::kQuitButton));
            }
            return TRUE;
        case WM_COMMAND:
            // Only the low word, the control id, picks the action; the notification code in the
            // high word is not looked at.
            return OnCommand(dialog, LOWORD(wParam));
        case WM_CLOSE:
            EndDialog(dialog, -1);
            return TRUE;
        default:
            return FALSE;
    }
}

int BrowseForInstallFolder(HWND owner, char* result) {
    BROWSEINFOA info;
    std::memset(&info, 0, sizeof info);
    info.hwndOwner = owner;
    info.lpszTitle = TextOf(PlayerText::kBrowserTitle);
    info.ulFlags = kBrowseFlags;
    info.lpfn = BrowseCallback;
    LPITEMIDLIST items = SHBrowseForFolderA(&info);
    if (items == nullptr) return 0;
    IMalloc* allocator = nullptr;
    if (FAILED(SHGetMalloc(&allocator))) {
        MessageBoxA(owner, "SHGetMalloc Error", "Error", MB_OK);
        return 0;
    }
    char path[kBrowsePathCapacity] = {};
    bool named = SHGetPathFromIDListA(items, path) != FALSE;
    // The item list comes from the shell allocator and is freed through it once its path has been
    // copied out.
    allocator->Free(items);
    allocator->Release();
    // An item without a file-system path is treated like a cancelled browser.
    if (!named || path[0] == '\0') return 0;
    // Adds a trailing backslash so that a file name can be joined on directly; for example,
    // C:\Games becomes C:\Games\.
    if (!EndsWithBackslash(path)) std::strcat(path, "\\");
    // result must hold the path and its backslash; launcher.browseResult has the same 1024 bytes
    // as path.
    std::strcpy(result, path);
    return 1;
}

int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM lParam, LPARAM /*data*/) {
    switch (message) {
        case BFFM_SELCHANGED: {
            // A selection without a file-system path shows an empty path.
            char path[kStatusPathCapacity] = {};
            if (!SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path)) path[0] = 0;
            char status[kStatusTextCapacity];
            // The selection text is a wsprintfA format that receives the path as its one argument.
            wsprintfA(status, TextOf(PlayerText::kBrowserSelection), path);
            SendMessageA(browser, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(status));
            return 0;
        }
        case BFFM_VALIDATEFAILEDA:
            MessageBoxA(browser, TextOf(PlayerText::kInvalidFolderBox), "Error", MB_OK);
            // Returning 1 keeps the browser open so that the user can choose again.
            return 1;
        default:
            return 0;
    }
}

}  // namespace kestrane
