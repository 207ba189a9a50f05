#pragma once
// C streams over the programs' code page 932 file names.
#include <cstdio>

namespace kestrane {

// Opens a file for reading ("r", "rb" or "rt") with a name in the programs' own form; on POSIX the
// name is mapped like every other path. Only a regular file opens: a folder, a FIFO or a device
// gives nullptr, and the open never blocks on one.
std::FILE* OpenStdioFile(const char* name, const char* mode);

}  // namespace kestrane
