#pragma once
// The file that holds the running program's own image.

namespace kestrane {

// Writes into imageName (256 bytes) the name under which the program's own executable image can be
// opened: on Windows the program path with its extension replaced by ".exe"; on POSIX the
// executable the kernel started. Where the program's folder was entered by its native name (see
// EnterNativeProgramFolder), the name is relative to it. Returns false when no such name fits.
bool GetOwnImageName(const char* programPath, char* imageName);

// Makes the folder of the program path, as the system gave it (UTF-16 on Windows, the argument's
// own bytes on POSIX), the working folder: for a folder whose name code page 932 cannot hold,
// which no code page 932 name reaches. nativeProgramPath: the first argument as main received
// it. True when there is no folder part; false when the folder cannot be entered.
bool EnterNativeProgramFolder(const char* nativeProgramPath);

}  // namespace kestrane
