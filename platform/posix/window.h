#pragma once
// The windows of the terminal forms: a dialog or a folder browser, with the texts the program has
// set and, for a dialog, how it ended.
#include <map>
#include <string>

#include "platform/dialog_template.h"
#include "platform/win32.h"

namespace kestrane::posix {

struct Window {
    std::string title;                 // code page 932
    std::map<int, std::string> items;  // control id -> text, code page 932
    std::string statusText;            // the folder browser's status line
    const DialogTemplate* dialogTemplate = nullptr;
    bool ended = false;
    INT_PTR result = 0;
};

Window* WindowOf(HWND handle);

// A dialog window filled from the template of dialog resource id among the resources that the
// instance carries (nullptr when there is none), for DialogBoxParamA and for tests that drive a
// dialog procedure with messages directly.
HWND CreateDialogWindow(HINSTANCE instance, int id);
void DestroyWindowObject(HWND handle);

}  // namespace kestrane::posix
