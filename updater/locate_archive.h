#pragma once
#include <cstdint>

#include "platform/win32.h"

namespace kestrane {

// Finds the first byte after an executable image, where an appended archive starts. Knows the PE
// image of Windows programs (after the raw data of the last section) and the ELF image of POSIX
// programs (after the furthest of its header tables, sections and segments).
bool FindArchiveStart(HANDLE image, std::uint32_t& start);

// Opens the program's own image and returns it positioned at the archive start. Ends the process
// with "エラー：正常なパッチデータではありません。" when the image cannot be read or is not one of
// the two formats.
HANDLE LocateArchive(const char* programPath);

}  // namespace kestrane
