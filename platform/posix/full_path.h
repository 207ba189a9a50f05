#pragma once
// Absolute Windows-style paths for the POSIX layer: a name with a drive letter keeps it, any other
// name is taken as a path of drive Z:, which is the root of the file system.
#include <string>

namespace kestrane::posix {

// The absolute form of a code page 932 path, with '\' separators and "." and ".." resolved, as
// GetFullPathNameA gives it. False when the working directory cannot be expressed.
bool FullWindowsPath(const std::string& path, std::string& full);

// True when the code page 932 path names an existing folder.
bool IsExistingFolder(const std::string& path);

}  // namespace kestrane::posix
