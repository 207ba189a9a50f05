#pragma once
// The destination folder dialog and the shell folder browser it opens.
#include "platform/shell.h"
#include "platform/win32.h"

namespace kestrane {

// Dialog procedure of the folder dialog. Ends the dialog with 1 when a folder was accepted (it is
// then in launcher.proposedFolder) or -1 when the user left.
INT_PTR CALLBACK FolderDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Runs the folder browser. Returns 1 with the chosen folder, ending with a backslash, in result
// (1024 bytes), or 0 when the user cancelled or the shell allocator could not be had.
int BrowseForInstallFolder(HWND owner, char* result);

// Callback of the folder browser: follows the selection in the status line and keeps the browser
// open after a typed name that is not a folder.
int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM lParam, LPARAM data);

}  // namespace kestrane
