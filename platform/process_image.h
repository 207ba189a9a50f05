#pragma once
// The file that holds the running program's own image.

namespace kestrane {

// Writes into imageName (256 bytes) the name under which the program's own executable image can be
// opened: on Windows the program path with its extension replaced by ".exe"; on POSIX the
// executable the kernel started. Returns false when no such name fits.
bool GetOwnImageName(const char* programPath, char* imageName);

}  // namespace kestrane
