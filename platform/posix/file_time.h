#pragma once
// FILETIME (100 ns units since 1601, UTC) and the POSIX timespec (since 1970, UTC).
#include <ctime>

#include "platform/win32.h"

namespace kestrane::posix {

FILETIME FileTimeFromTimespec(const timespec& ts);
timespec TimespecFromFileTime(const FILETIME& ft);

}  // namespace kestrane::posix
