#pragma once
// Bytes read at an offset, with no cursor shared between readers: the archive file on disk, a
// source file of a step, or a payload held in memory (patchbuild proves its payloads through the
// same readers as the updater).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32.h"

namespace kestrane {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Exactly length bytes at offset; false on a read error or when they run past the end (last
    // error ERROR_HANDLE_EOF, as for a file that is shorter than a step expects).
    virtual bool ReadAt(std::uint64_t offset, void* out, std::uint32_t length) = 0;
    // Up to length bytes at offset, fewer only where the source ends: `got` says how many.
    virtual bool ReadSome(std::uint64_t offset, void* out, std::uint32_t length,
                          std::uint32_t& got) {
        got = length;
        return ReadAt(offset, out, length);
    }
};

// An open file; every read says where it reads.
class FileBytes : public ByteSource {
  public:
    explicit FileBytes(HANDLE file) : file_(file) {}
    bool ReadAt(std::uint64_t offset, void* out, std::uint32_t length) override;
    bool ReadSome(std::uint64_t offset, void* out, std::uint32_t length,
                  std::uint32_t& got) override;

  private:
    HANDLE file_;
};

// Bytes in memory, which must outlive the reader.
class MemoryBytes : public ByteSource {
  public:
    MemoryBytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    bool ReadAt(std::uint64_t offset, void* out, std::uint32_t length) override;
    bool ReadSome(std::uint64_t offset, void* out, std::uint32_t length,
                  std::uint32_t& got) override;

  private:
    const unsigned char* data_;
    std::size_t size_;
};

// Recently read blocks of the sources of one step, shared by them within a fixed budget, so that
// the many short copies of a delta cost few system calls: a copy reads the blocks it spans once,
// and the next copies nearby find them in memory. The least recently used block goes first.
class BlockCache {
  public:
    static constexpr std::uint32_t kBlockSize = 64u << 10;
    static constexpr std::size_t kBlocks = 48;  // 3 MiB

    // Exactly length bytes at offset of source, through the cache; reads of a block or more go
    // straight to the source.
    bool ReadAt(ByteSource& source, std::uint64_t offset, void* out, std::uint32_t length);

  private:
    struct Block {
        ByteSource* source = nullptr;
        std::uint64_t index = 0;
        std::uint32_t size = 0;  // bytes held: less than a block at the source's end
        std::uint64_t used = 0;  // when it was last read, for the eviction
        std::unique_ptr<unsigned char[]> bytes;
    };
    Block* Find(ByteSource& source, std::uint64_t index);
    // The block read anew; none when the read fails (its error stands) or finds nothing there
    // (ERROR_HANDLE_EOF).
    Block* Load(ByteSource& source, std::uint64_t index);

    std::vector<Block> blocks_;
    std::uint64_t clock_ = 0;
};

// A source read through a BlockCache that the step's sources share.
class CachedBytes : public ByteSource {
  public:
    CachedBytes(ByteSource& source, BlockCache& cache) : source_(source), cache_(cache) {}
    bool ReadAt(std::uint64_t offset, void* out, std::uint32_t length) override {
        return cache_.ReadAt(source_, offset, out, length);
    }

  private:
    ByteSource& source_;
    BlockCache& cache_;
};

}  // namespace kestrane
