/*
 * Reads exact byte ranges from an open file, by seeking and then reading, or from a memory buffer;
 * a read past the end fails with ERROR_HANDLE_EOF.
 */
#include "format/byte_source.h"

#include <cstring>

#include "digest/file_io.h"

namespace kestrane {

bool FileBytes::ReadAt(std::uint64_t offset, void* out, std::uint32_t length) {
    // SeekTo takes a 32-bit offset, so a larger one is refused as past the end.
    if (offset > 0xFFFFFFFFull) {
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    return SeekTo(file_, static_cast<std::uint32_t>(offset)) && ReadExact(file_, out, length);
}

bool MemoryBytes::ReadAt(std::uint64_t offset, void* out, std::uint32_t length) {
    // Testing offset first keeps size_ - offset from wrapping: with size 10 and offset 8, a length
    // of 3 fails because 3 > 2.
    if (offset > size_ || length > size_ - offset) {
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    if (length != 0) std::memcpy(out, data_ + offset, length);
    return true;
}

}  // namespace kestrane
