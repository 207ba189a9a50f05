#pragma once
// What Windows makes of a file name, judged alike by the updater, the launcher and patchbuild.
#include <string_view>

namespace kestrane {

// True when a path component names a device that Windows opens in every folder: CON, PRN, AUX,
// NUL, COM1-COM9, LPT1-LPT9, CONIN$ or CONOUT$, in any letter case, with any extension, with
// trailing dots or blanks.
bool IsWindowsDeviceName(std::string_view component);

// True when name is one plain file name in the current folder: not empty, no separator ('\' or
// '/', judged by characters of code page 932), no drive colon, not "." or ".." (as Windows reads
// dots and blanks), and no device.
bool IsPlainFileName(const char* name);

// True when name starts with a drive letter and its root (C:\Game) or with a UNC share
// (\\server\share): a full path on Windows, whatever the current folder and drive.
bool StartsWithDriveRootOrShare(const char* name);

}  // namespace kestrane
