#pragma once
// The language the player's system shows its own texts in, for an updater that speaks the
// player's language.

namespace kestrane {

// True when the system's display language is Japanese: the user's interface language on
// Windows; on POSIX the first of LC_ALL, LC_MESSAGES and LANG that is set names "ja".
bool DisplayLanguageIsJapanese();

}  // namespace kestrane
