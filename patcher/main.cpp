// The launcher's entry point: a windowed program whose command line is read with GetCommandLineA.
#include "patcher/launcher_flow.h"
#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    return kestrane::RunLauncher(instance);
}
