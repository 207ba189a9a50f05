#pragma once
// What a dialog resource holds, for the terminal forms: on Windows the resource script describes
// the dialog; on POSIX the program that shows a dialog provides its template through this call.
#include <vector>

namespace kestrane::posix {

struct DialogControlTemplate {
    int id;
    const char* className;  // "EDIT", "BUTTON" or "STATIC"
    const char* text;       // code page 932; '&' marks a button's access key
    int y;                  // top edge in dialog units: the form shows controls from the top down
};

struct DialogTemplate {
    const char* title;
    std::vector<DialogControlTemplate> controls;  // in template (tab) order
};

// The template of dialog resource id, or nullptr. Defined by the program, not by the layer.
const DialogTemplate* FindDialogTemplate(int id);

}  // namespace kestrane::posix
