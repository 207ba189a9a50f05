#pragma once
// Small checked wrappers over the file calls, shared by the engine's readers and writers.
#include <cstdint>

#include "platform/win32.h"

namespace kestrane {

// Opens an existing file for reading, letting others read it too but not write it.
// INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE OpenForReading(const char* name);

// Moves to an absolute position below 4 GiB.
bool SeekTo(HANDLE file, std::uint32_t position);
// Current position; false when it cannot be had or lies at or past 4 GiB.
bool TellPosition(HANDLE file, std::uint32_t& position);
// Reads exactly length bytes; a short read is a failure.
bool ReadExact(HANDLE file, void* buffer, std::uint32_t length);
// Writes exactly length bytes.
bool WriteAll(HANDLE file, const void* buffer, std::uint32_t length);
// The file's full 64-bit size.
bool FileSize(HANDLE file, std::uint64_t& size);

}  // namespace kestrane
