#pragma once
// Small checked wrappers over the file calls, shared by the engine's readers and writers.
#include <cstdint>

#include "platform/win32.h"

namespace kestrane {

// Opens an existing regular file for reading, letting others read it too but not write it.
// INVALID_HANDLE_VALUE when it cannot be opened or is a device, a pipe or the like.
HANDLE OpenForReading(const char* name);

// True when every folder on the way to name (relative to the working directory) is a real folder,
// not a link or another reparse point through which a write would leave the installation.
bool FoldersOnTheWayAreReal(const char* name);
// True when nothing at all has the name (no file, folder or link; or a folder on the way is
// missing): a file that does not exist, as opposed to one that cannot be read.
bool NothingHasName(const char* name);

// What a file looks like from outside: enough to notice that someone changed it meanwhile.
struct FileStamp {
    std::uint64_t size = 0;
    FILETIME lastWrite = {};
};
bool operator==(const FileStamp& a, const FileStamp& b);
bool StampOf(HANDLE file, FileStamp& stamp);
bool StampOf(const char* name, FileStamp& stamp);

// The identity of an open file (volume and file index), to tell whether a name still stands for
// the file that we wrote.
struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileIdentity&) const = default;
};
bool IdentityOf(HANDLE file, FileIdentity& identity);

// Moves to an absolute position below 4 GiB.
bool SeekTo(HANDLE file, std::uint32_t position);
// Reads exactly length bytes; a short read is a failure (last error ERROR_HANDLE_EOF).
bool ReadExact(HANDLE file, void* buffer, std::uint32_t length);
// Writes exactly length bytes.
bool WriteAll(HANDLE file, const void* buffer, std::uint32_t length);
// The file's full 64-bit size.
bool FileSize(HANDLE file, std::uint64_t& size);

}  // namespace kestrane
