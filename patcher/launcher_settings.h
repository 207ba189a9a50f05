#pragma once
#include <string>
#include <string_view>

#include "patcher/launcher_state.h"

namespace kestrane {

// Reads the settings file and fills launcher.settings from its first section SETUP. Returns 1, or 0
// when the file cannot be opened or lacks one of the six values with its kind.
int LoadLauncherSettings(const char* fileName);

// The text of a settings file's bytes as the launcher reads it: after a UTF-8 byte-order mark,
// UTF-8 converted quote by quote, so that each quoted text (a caption or description in any
// language) is kept from its first character and reaches the window as written; without the mark
// the bytes themselves, code page 932. utf8, when given, says which.
std::string SettingsTextOf(std::string_view fileBytes, bool* utf8 = nullptr);

// Fills settings from a settings text; the same rules as LoadLauncherSettings.
bool ExtractLauncherSettings(const char* text, LauncherSettings& settings);

}  // namespace kestrane
