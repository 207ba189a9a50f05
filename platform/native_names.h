#pragma once
// For the launcher: names of the system that code page 932 cannot hold (a player's folder named
// with é) are kept, so that the marked text standing for one in the programs reaches the system
// as it was (common/native_names.h). The updater never calls it: the names it acts on inside its
// folder are the archive's.

namespace kestrane {

void KeepNativeNames();

}  // namespace kestrane
