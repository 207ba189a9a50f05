#pragma once
// What a dialog resource holds, for a system without resources in the program's image (the POSIX
// terminal forms). On Windows the resource script describes the dialog and DialogBoxParamA finds
// it in the instance it is given; elsewhere the program hands its templates over as that
// instance, in the same call.
#include <vector>

#include "platform/win32.h"

namespace kestrane {

struct DialogControlTemplate {
    int id;
    const char* className;  // "EDIT", "BUTTON" or "STATIC"
    const char* text;       // code page 932; '&' marks a button's access key
    int y;                  // top edge in dialog units: the form shows controls from the top down
};

struct DialogTemplate {
    int id;  // the resource id
    const char* title;
    std::vector<DialogControlTemplate> controls;  // in template (tab) order
};

// A program's resources: what its HINSTANCE stands for on a system without resources.
struct ProgramResources {
    std::vector<const DialogTemplate*> dialogs;

    const DialogTemplate* FindDialog(int id) const {
        for (const DialogTemplate* dialog : dialogs) {
            if (dialog->id == id) return dialog;
        }
        return nullptr;
    }
    HINSTANCE AsInstance() const { return const_cast<ProgramResources*>(this); }
};

}  // namespace kestrane
