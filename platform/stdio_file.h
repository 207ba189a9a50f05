#pragma once
// C streams over the programs' code page 932 file names.
#include <cstdio>

namespace kestrane {

// fopen with a name in the programs' own form; on POSIX the name is mapped like every other path.
std::FILE* OpenStdioFile(const char* name, const char* mode);

}  // namespace kestrane
