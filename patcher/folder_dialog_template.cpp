// The folder dialog's controls for the terminal form of the POSIX build; the Windows build takes
// them from patcher.rc, which must say the same.
#include "patcher/dialog_ids.h"
#include "platform/posix/dialog_template.h"

namespace kestrane::posix {

const DialogTemplate* FindDialogTemplate(int id) {
    static const DialogTemplate kFolderDialog{
        "インストール先を選択してください",
        {
            {IDC_FOLDER_EDIT, "EDIT", "", 149},
            {IDC_BROWSE_BUTTON, "BUTTON", "参照(&R)", 164},
            {1, "BUTTON", "OK(&O)", 188},
            {2, "BUTTON", "終了(&X)", 188},
            {IDC_DESCRIPTION, "STATIC", "Text", 16},
            {-1, "STATIC", "製品のインストール先フォルダ(&D)", 136},
        }};
    return id == IDD_FOLDER_DIALOG ? &kFolderDialog : nullptr;
}

}  // namespace kestrane::posix
