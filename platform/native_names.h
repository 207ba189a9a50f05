#pragma once
// For the launcher: names of the system that code page 932 cannot hold (a player's folder named
// with é) are kept, so that the marked text standing for one in the programs reaches the system
// as it was (common/native_names.h). The updater never calls it: the names it acts on inside its
// folder are the archive's.

#include <string>
#include <string_view>

namespace kestrane {

void KeepNativeNames();

// A settings text written in UTF-8 (its file began with a byte-order mark) as the programs'
// code page 932 text: a character code page 932 cannot hold is marked, and where the program keeps
// native names each quoted text is kept with its own characters, so that a caption or description
// in any language reaches the window as written. Bytes that are no UTF-8 stay as they are.
std::string SettingsTextFromUtf8(std::string_view utf8);

}  // namespace kestrane
