#pragma once
// The launcher's run-wide texts: fixed buffers that live for the whole run.
#include <cstddef>

namespace kestrane {

struct LauncherSettings {
    char caption[512];
    char registryKey[256];
    char registryName[256];
    char defaultFolder[256];
    char description[1024];
    char updaterName[256];
    char language[8];  // LANGUAGE: "ja" (also when absent), "en" or "auto"
};

struct LauncherState {
    LauncherSettings settings;
    char ownFolder[256];       // absolute folder of the launcher, ending with a backslash
    char proposedFolder[512];  // at most 510 characters and a NUL are ever stored
    char savedProposal[512];   // the proposal as it stood before the dialog was first shown
    char browseResult[1024];   // the folder last picked in the folder browser
};

// The one instance; zero at start.
extern LauncherState launcher;

// Room for the proposed folder that the edit box is read into (510 characters and a NUL).
constexpr int kProposedFolderLimit = 511;

}  // namespace kestrane
