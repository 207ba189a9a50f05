#pragma once
// The steps of the launcher's one pass: own folder, proposal, dialog and copy, run, clean up.
#include "platform/win32.h"

namespace kestrane {

// Formats a line into a 1024-byte buffer and sends it to the debugger output.
void DebugTrace(const char* format, ...);

// Reads every token of the launcher's command line and puts the folder of the first one, made
// absolute and ending with a backslash, into ownFolder (256 bytes). False when there is no first
// token or its folder does not fit.
bool FindOwnFolder(const char* commandLine, char* ownFolder);

// Proposes the install folder from the registry value the settings name, or, after the user agreed
// in a question box, the default folder. False when the user answered No.
bool ProposeInstallFolder();

// folder, a backslash unless its last character is one, then name, into path (256 bytes). False
// when that does not fit.
bool AppendFileName(char* path, const char* folder, const char* name);

// Shows the folder dialog until the updater has been copied into the accepted folder; its path is
// then in destination (256 bytes). False when the user left the dialog.
bool CopyUpdaterToChosenFolder(HINSTANCE instance, char* destination);

// What the launcher returns to its caller once it has tried to run the updater: the updater's own
// outcome, or what kept it from having one.
enum LauncherExit : int {
    kUpdated = 0,             // the updater exited 0 (also: the player left the dialog)
    kUpdateFailed = 1,        // the updater exited 1 (also: no settings, or the player declined)
    kUpdaterNotStarted = 2,   // the updater could not be started
    kUpdaterEndedOutside = 3  // ended from outside (killed), or with a code it never gives
};

// Starts the program at path, waits until it has exited and traces its exit code; the launcher's
// result for that run.
int RunAndWait(const char* path);

// The whole launcher; the result is the process exit code.
int RunLauncher(HINSTANCE instance);

}  // namespace kestrane
