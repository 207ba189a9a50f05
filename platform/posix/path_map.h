#pragma once
// Maps a Windows-style code page 932 path to a native UTF-8 path: '\' and '/' both separate, a
// drive letter maps through a Wine prefix's dosdevices links (Z: is the root), and a component that
// does not exist with its exact case is looked up ignoring the case of ASCII letters.
#include <string>

namespace kestrane::posix {

// Returns false when the name cannot be expressed on this system (undecodable bytes, a drive
// letter without a mapping); nativePath is then unspecified.
bool MapPath(const char* cp932Path, std::string& nativePath);

// True when path begins with a drive letter and ':'.
bool StartsWithDriveLetter(const std::string& path);

// The Wine prefix whose drives and registry the layer uses: $WINEPREFIX, else ~/.wine; "" when
// neither can be known.
std::string WinePrefixFolder();

}  // namespace kestrane::posix
