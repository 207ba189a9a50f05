// The folder dialog's controls for the terminal form of the POSIX build; the Windows build takes
// them from patcher.rc, which must say the same.
#include "patcher/folder_dialog_template.h"

#include "patcher/dialog_ids.h"

namespace kestrane {

const ProgramResources& LauncherResources() {
    static const DialogTemplate kFolderDialog{
        IDD_FOLDER_DIALOG,
        "インストール先を選択してください",
        {
            {IDC_FOLDER_EDIT, "EDIT", "", 149},
            {IDC_BROWSE_BUTTON, "BUTTON", "参照(&R)", 164},
            {1, "BUTTON", "OK(&O)", 188},
            {2, "BUTTON", "終了(&X)", 188},
            {IDC_DESCRIPTION, "STATIC", "Text", 16},
            {IDC_FOLDER_LABEL, "STATIC", "製品のインストール先フォルダ(&D)", 136},
        }};
    static const ProgramResources kResources{{&kFolderDialog}};
    return kResources;
}

}  // namespace kestrane
