#pragma once
// Where an archive appended to an executable image starts.
#include <cstdint>

#include "platform/win32.h"

namespace kestrane {

// Finds the first byte after an executable image, where an appended archive starts. Knows the PE
// image of Windows programs (after the raw data of the last section) and the ELF image of POSIX
// programs (after the furthest of its header tables, sections and segments).
bool FindArchiveStart(HANDLE image, std::uint32_t& start);

}  // namespace kestrane
