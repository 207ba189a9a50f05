#pragma once
#include <cstdint>

#include "platform/win32.h"

namespace kestrane {

// "0x<low> 0x<high> <size> 0x..,0x.." on standard output: the last-write time as the file system
// reports it (UTC), the size and the 16 digest bytes.
void PrintChecksumLine(FILETIME lastWriteTime, std::int64_t size, const unsigned char* digest);

}  // namespace kestrane
