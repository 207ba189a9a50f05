#pragma once
// Bytes read at an offset, with no cursor shared between readers: the archive file on disk, a
// source file of a step, or a payload held in memory (patchbuild proves its payloads through the
// same readers as the updater).
#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

namespace kestrane {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Exactly length bytes at offset; false on a read error or when they run past the end (last
    // error ERROR_HANDLE_EOF, as for a file that is shorter than a step expects).
    virtual bool ReadAt(std::uint64_t offset, void* out, std::uint32_t length) = 0;
};

// An open file; every read says where it reads.
class FileBytes : public ByteSource {
  public:
    explicit FileBytes(HANDLE file) : file_(file) {}
    bool ReadAt(std::uint64_t offset, void* out, std::uint32_t length) override;

  private:
    HANDLE file_;
};

// Bytes in memory, which must outlive the reader.
class MemoryBytes : public ByteSource {
  public:
    MemoryBytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    bool ReadAt(std::uint64_t offset, void* out, std::uint32_t length) override;

  private:
    const unsigned char* data_;
    std::size_t size_;
};

}  // namespace kestrane
