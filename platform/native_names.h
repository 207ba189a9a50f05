#pragma once
// For the launcher: names of the system that code page 932 cannot hold (a player's folder named
// with é) are kept, so that the marked text standing for one in the programs reaches the system
// as it was (common/native_names.h). The updater never calls it: the names it acts on inside its
// folder are the archive's.

#include <string>
#include <string_view>

namespace kestrane {

void KeepNativeNames();

// UTF-8 text (a settings file saved with its byte-order mark) as the programs' code page 932
// text: a character code page 932 cannot hold is marked, and kept with its own characters where
// the program keeps native names. Bytes that are no UTF-8 stay as they are.
std::string Utf8TextToCp932(std::string_view utf8);

}  // namespace kestrane
