// The launcher's entry point: a windowed program whose command line is read with GetCommandLineA.
#include "patcher/launcher_flow.h"
#include "platform/native_names.h"
#include "platform/win32.h"
#ifndef _WIN32
#include "patcher/folder_dialog_template.h"
#endif

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
#ifndef _WIN32
    // Without resources in the image, the instance the dialog is shown from carries them.
    instance = kestrane::LauncherResources().AsInstance();
#endif
    // The player's installation may be in a folder whose name code page 932 cannot hold.
    kestrane::KeepNativeNames();
    return kestrane::RunLauncher(instance);
}
