#pragma once
#include "patcher/launcher_state.h"

namespace kestrane {

// Reads the settings file and fills launcher.settings from its first section SETUP. Returns 1, or 0
// when the file cannot be opened or lacks one of the six values with its kind.
int LoadLauncherSettings(const char* fileName);

// Fills settings from a settings text; the same rules as LoadLauncherSettings.
bool ExtractLauncherSettings(const char* text, LauncherSettings& settings);

}  // namespace kestrane
