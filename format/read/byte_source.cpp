/*
 * Implements the readers over an open file and over memory, and the block cache that serves many
 * short reads from few reads of the source. FileBytes seeks and reads, refusing offsets beyond
 * kFormatLimit. MemoryBytes copies out of its buffer after checking bounds. BlockCache keeps up to
 * kBlocks blocks of kBlockSize bytes, keyed by source pointer and block index, and reuses the one
 * with the smallest use stamp. Its ReadAt splits a request over the blocks it spans, and a read
 * that runs past the end sets ERROR_HANDLE_EOF, as ByteSource::ReadAt promises.
 */
#include "format/read/byte_source.h"

#include <algorithm>
#include <cstring>

#include "digest/file_io.h"
#include "format/archive_format.h"

namespace kestrane {

bool FileBytes::ReadAt(std::uint64_t offset, void* out, std::uint32_t length) {
    // Offsets beyond kFormatLimit fail as end of file before the cast to 32 bits below.
    if (offset > kFormatLimit) {
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    return SeekTo(file_, static_cast<std::uint32_t>(offset)) && ReadExact(file_, out, length);
}

bool FileBytes::ReadSome(std::uint64_t offset, void* out, std::uint32_t length,
                         std::uint32_t& got) {
    got = 0;
    if (offset > kFormatLimit) return true;  // past the end of any file the format names
    if (!SeekTo(file_, static_cast<std::uint32_t>(offset))) return false;
    auto* to = static_cast<unsigned char*>(out);
    // ReadFile may return fewer bytes than asked, so the loop reads until length is met or a read
    // returns zero bytes, which is the end of the file.
    while (got < length) {
        DWORD read = 0;
        if (!ReadFile(file_, to + got, length - got, &read, nullptr)) return false;
        if (read == 0) break;
        got += read;
    }
    return true;
}

bool MemoryBytes::ReadSome(std::uint64_t offset, void* out, std::uint32_t length,
                           std::uint32_t& got) {
    // An offset at or past the end gives got 0 and success; otherwise got is cut to what remains,
    // e.g. size 100, offset 90 and length 20 give got 10.
    got = offset >= size_
              ? 0
              : static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size_ - offset));
    if (got != 0) std::memcpy(out, data_ + offset, got);
    return true;
}

bool MemoryBytes::ReadAt(std::uint64_t offset, void* out, std::uint32_t length) {
    // Offset is checked first so that size_ - offset cannot wrap; e.g. size 100, offset 90 and
    // length 20 fail with ERROR_HANDLE_EOF.
    if (offset > size_ || length > size_ - offset) {
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    if (length != 0) std::memcpy(out, data_ + offset, length);
    return true;
}

BlockCache::Block* BlockCache::Find(ByteSource& source, std::uint64_t index) {
    for (Block& block : blocks_) {
        if (block.source == &source && block.index == index) return &block;
    }
    return nullptr;
}

BlockCache::Block* BlockCache::Load(ByteSource& source, std::uint64_t index) {
    Block* block = nullptr;
    // Blocks are allocated one at a time up to kBlocks; after that the block with the smallest
    // used stamp, the one read least recently, is reused.
    if (blocks_.size() < kBlocks) {
        blocks_.emplace_back();
        block = &blocks_.back();
        block->bytes = std::make_unique_for_overwrite<unsigned char[]>(kBlockSize);
    } else {
        block = &*std::min_element(blocks_.begin(), blocks_.end(),
                                   [](const Block& a, const Block& b) { return a.used < b.used; });
    }
    // The source is cleared before the read, so a read that fails or finds nothing leaves a block
    // that Find cannot match to stale bytes.
    block->source = nullptr;
    std::uint32_t size = 0;
    // A read that fails keeps its own error: it is an I/O error, not a source too short.
    if (!source.ReadSome(index * kBlockSize, block->bytes.get(), kBlockSize, size)) return nullptr;
    // ReadSome succeeding with no bytes means that the block index lies past the source's end.
    if (size == 0) {
        SetLastError(ERROR_HANDLE_EOF);
        return nullptr;
    }
    block->source = &source;
    block->index = index;
    block->size = size;
    return block;
}

bool BlockCache::ReadAt(ByteSource& source, std::uint64_t offset, void* out, std::uint32_t length) {
    if (length >= kBlockSize) return source.ReadAt(offset, out, length);
    auto* to = static_cast<unsigned char*>(out);
    while (length > 0) {
        // Each pass copies from one block; e.g. offset 65530 and length 10 take 6 bytes from the
        // end of block 0 and 4 from the start of block 1.
        const std::uint64_t index = offset / kBlockSize;
        const auto within = static_cast<std::uint32_t>(offset % kBlockSize);
        Block* block = Find(source, index);
        if (block == nullptr) block = Load(source, index);
        if (block == nullptr) return false;
        // Only the source's last block holds less than kBlockSize, so an offset beyond what it
        // holds is past the end.
        if (within >= block->size) {
            SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        // The clock stamp marks this block as the most recently used for Load's eviction.
        block->used = ++clock_;
        const std::uint32_t chunk = std::min(length, block->size - within);
        std::memcpy(to, block->bytes.get() + within, chunk);
        to += chunk;
        offset += chunk;
        length -= chunk;
    }
    return true;
}

}  // namespace kestrane
