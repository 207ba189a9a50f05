// Dialogs as terminal forms. DialogBoxParamA sends the dialog procedure the messages Windows would:
// WM_INITDIALOG, then one WM_COMMAND or WM_CLOSE for each command line read, until the procedure
// ends the dialog. Commands (one per line; on a terminal a prompt lists them):
//   ok | an empty line     the default button (IDOK), as Enter would
//   set TEXT               replaces the text of the edit box
//   KEY or press KEY       the button whose access key is KEY (the letter after '&')
//   escape                 IDCANCEL, as the Escape key would
//   close                  WM_CLOSE; also sent at the end of the input
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/ascii_case.h"
#include "common/cp932.h"
#include "platform/posix/text_codec.h"
#include "platform/posix/ui_input.h"
#include "platform/posix/window.h"
#include "platform/shell.h"

namespace kestrane::posix {
namespace {

// Top and bottom border of every form.
const char kRule[] = "+------------------------------------------------------------\n";

// The label without its '&' markers, and the letter that followed one.
std::string PlainLabel(const char* text, char* accessKey) {
    std::string label;
    for (const char* p = text; *p != '\0'; ++p) {
        // An '&' followed by any character is dropped and that character kept, so "&&" yields one
        // '&'; a trailing '&' stays as it is.
        if (*p == '&' && p[1] != '\0') {
            ++p;
            // Only the first marker sets the key: "&Retry" gives the label "Retry" and the key
            // folded from 'R'.
            if (accessKey != nullptr && *accessKey == 0) *accessKey = FoldAsciiLetter(*p);
        }
        label += *p;
    }
    return label;
}

void AppendLines(std::string& form, const std::string& utf8, const char* prefix) {
    std::size_t start = 0;
    // Each line becomes "| " + prefix + line; "a\nb" gives two lines, and a final '\n' adds no
    // empty line.
    while (start < utf8.size()) {
        std::size_t end = utf8.find('\n', start);
        if (end == std::string::npos) end = utf8.size();
        form += std::string("| ") + prefix + utf8.substr(start, end - start) + "\n";
        start = end + 1;
    }
}

void ShowForm(const Window& window) {
    std::vector<const DialogControlTemplate*> controls;
    for (const DialogControlTemplate& control : window.dialogTemplate->controls) {
        controls.push_back(&control);
    }
    // Stable, so controls with the same y keep their template order.
    std::stable_sort(controls.begin(), controls.end(),
                     [](auto* a, auto* b) { return a->y < b->y; });
    std::string form = kRule;
    form += "| " + Cp932ToUtf8(window.title) + "\n";
    std::string buttons;
    for (const DialogControlTemplate* control : controls) {
        auto item = window.items.find(control->id);
        // The form shows the current texts, including any changed through SetDlgItemTextA, rather
        // than the template's.
        const std::string text = item != window.items.end() ? item->second : "";
        if (std::strcmp(control->className, "BUTTON") == 0) {
            char key = 0;
            std::string label = Cp932ToUtf8(PlainLabel(text.c_str(), &key));
            // The key is shown in upper case; a label without '&' shows key 0.
            char shownKey = static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
            buttons += std::string(buttons.empty() ? "" : "  ") + "[" + shownKey + "] " + label;
        } else if (std::strcmp(control->className, "EDIT") == 0) {
            form += "| > " + Cp932ToUtf8(text) + "\n";
        } else {
            form += "|\n";
            AppendLines(form, Cp932ToUtf8(PlainLabel(text.c_str(), nullptr)), "");
        }
    }
    // All buttons are gathered on one line below the other controls.
    form += "|\n| " + buttons + "\n" + kRule;
    ShowUiText(form);
}

// The first edit box in template order receives "set"; -1 when the dialog has none.
int EditControlId(const Window& window) {
    for (const DialogControlTemplate& control : window.dialogTemplate->controls) {
        if (std::strcmp(control.className, "EDIT") == 0) return control.id;
    }
    return -1;
}

int ButtonWithKey(const Window& window, const std::string& key) {
    for (const DialogControlTemplate& control : window.dialogTemplate->controls) {
        if (std::strcmp(control.className, "BUTTON") != 0) continue;
        char access = 0;
        auto item = window.items.find(control.id);
        PlainLabel(item != window.items.end() ? item->second.c_str() : control.text, &access);
        // A one-character word matches an access key in either case ("r" finds "&Retry"), and any
        // word equal to a button's decimal id also matches it. The label used is the current text,
        // or the template text when the id has none.
        if (key.size() == 1 && FoldAsciiLetter(key[0]) == access) return control.id;
        if (key == std::to_string(control.id)) return control.id;
    }
    return -1;
}

// Reads commands until one of them becomes a message for the dialog procedure.
bool NextMessage(Window& window, UINT& message, WPARAM& wParam) {
    for (;;) {
        std::string line, word, rest;
        if (!ReadUiLine("ok | set FOLDER | R/O/X (button keys) | escape | close > ", line)) {
            message = WM_CLOSE;
            wParam = 0;
            return true;
        }
        SplitUiCommand(line, word, rest);
        // An empty line is the default button, as Enter would be.
        if (word.empty() || word == "ok") {
            message = WM_COMMAND;
            wParam = IDOK;
            return true;
        }
        if (word == "escape") {
            message = WM_COMMAND;
            wParam = IDCANCEL;
            return true;
        }
        if (word == "close") {
            message = WM_CLOSE;
            wParam = 0;
            return true;
        }
        // Editing is no message for the procedure, so the form is redrawn and reading goes on;
        // without an edit box, "set" falls through to the button lookup.
        if (word == "set" && EditControlId(window) >= 0) {
            window.items[EditControlId(window)] = rest;
            ShowForm(window);
            continue;
        }
        // After "press", the key is the rest of the line with its case folded; otherwise the
        // command word itself is the key.
        int button = ButtonWithKey(window, word == "press" ? FoldAsciiCase(rest) : word);
        if (button >= 0) {
            message = WM_COMMAND;
            wParam = static_cast<WPARAM>(button);
            return true;
        }
        // An unrecognised line is reported and the loop reads the next one.
        ShowUiText("unknown command: " + Cp932ToUtf8(line) + "\n");
    }
}

}  // namespace

// A handle is the Window pointer itself, unchecked.
Window* WindowOf(HWND handle) {
    return static_cast<Window*>(handle);
}

HWND CreateDialogWindow(HINSTANCE instance, int id) {
    if (instance == nullptr) return nullptr;
    // The instance is the ProgramResources passed as the HINSTANCE (see AsInstance).
    const DialogTemplate* found = static_cast<const ProgramResources*>(instance)->FindDialog(id);
    if (found == nullptr) return nullptr;
    auto* window = new Window;
    window->dialogTemplate = found;
    window->title = found->title;
    for (const DialogControlTemplate& control : found->controls) {
        // Every control's template text is copied in, so the get and set calls find each id; a
        // repeated id keeps the last text.
        window->items[control.id] = control.text;
    }
    return window;
}

void DestroyWindowObject(HWND handle) {
    // The handle is dead after this; DialogBoxParamA reads the result before calling it.
    delete WindowOf(handle);
}

}  // namespace kestrane::posix

using kestrane::posix::Window;
using kestrane::posix::WindowOf;

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND, DLGPROC procedure,
                        LPARAM initParam) {
    // The template name carries the resource id as an integer, not a string.
    int id = static_cast<int>(reinterpret_cast<UINT_PTR>(templateName));
    HWND handle = kestrane::posix::CreateDialogWindow(instance, id);
    // A null instance and an unknown id both end here.
    if (handle == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    Window& window = *WindowOf(handle);
    // The init parameter reaches the procedure only with WM_INITDIALOG; later messages get 0 as
    // lParam.
    procedure(handle, WM_INITDIALOG, 0, initParam);
    // EndDialog only sets `ended`, so the current message finishes before the loop stops; the form
    // is redrawn before each command is read.
    while (!window.ended) {
        kestrane::posix::ShowForm(window);
        UINT message = 0;
        WPARAM wParam = 0;
        kestrane::posix::NextMessage(window, message, wParam);
        procedure(handle, message, wParam, 0);
    }
    // Read before the window is deleted.
    INT_PTR result = window.result;
    kestrane::posix::DestroyWindowObject(handle);
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    Window* window = WindowOf(dialog);
    if (window == nullptr) return FALSE;
    window->ended = true;
    window->result = result;
    return TRUE;
}

BOOL SetWindowTextA(HWND handle, LPCSTR text) {
    Window* window = WindowOf(handle);
    if (window == nullptr) return FALSE;
    // The new title shows at the next redraw; null becomes empty.
    window->title = text != nullptr ? text : "";
    return TRUE;
}

BOOL SetDlgItemTextA(HWND dialog, int item, LPCSTR text) {
    Window* window = WindowOf(dialog);
    // Only ids from the template exist; an unknown id is refused rather than added.
    if (window == nullptr || window->items.count(item) == 0) return FALSE;
    window->items[item] = text != nullptr ? text : "";
    return TRUE;
}

// Copies at most capacity - 1 bytes and a NUL, never half of a double-byte character.
UINT GetDlgItemTextA(HWND dialog, int item, LPSTR text, int capacity) {
    Window* window = WindowOf(dialog);
    // Capacity is checked before text[0] is written.
    if (capacity <= 0) return 0;
    // The buffer is emptied even when the item is not found.
    text[0] = '\0';
    if (window == nullptr || window->items.count(item) == 0) return 0;
    kestrane::CopyCp932Text(text, static_cast<std::size_t>(capacity), window->items[item].c_str());
    return static_cast<UINT>(std::strlen(text));
}

LRESULT SendMessageA(HWND handle, UINT message, WPARAM, LPARAM lParam) {
    Window* window = WindowOf(handle);
    if (window == nullptr) return 0;
    // Only the status-text message is acted on, and it is printed at once rather than waiting for
    // the next redraw; every message returns 0.
    if (message == BFFM_SETSTATUSTEXTA) {
        window->statusText = reinterpret_cast<LPCSTR>(lParam);
        kestrane::posix::ShowUiText("| " + kestrane::posix::Cp932ToUtf8(window->statusText) + "\n");
    }
    return 0;
}
