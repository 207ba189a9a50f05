#pragma once
#include <cstdint>

#include "format/archive_locator.h"
#include "platform/win32.h"

namespace kestrane {

// Opens the program's own image and returns it positioned at the archive start;
// INVALID_HANDLE_VALUE when the image cannot be read or is not one of the two formats.
HANDLE LocateArchive(const char* programPath);

}  // namespace kestrane
