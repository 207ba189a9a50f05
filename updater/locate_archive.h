#pragma once
#include <cstdint>

#include "format/read/archive_locator.h"
#include "platform/win32.h"

namespace kestrane {

// Opens the program's own image and finds where its archive starts; INVALID_HANDLE_VALUE when the
// image cannot be read or is not one of the two formats.
HANDLE LocateArchive(const char* programPath, std::uint32_t& start);

}  // namespace kestrane
