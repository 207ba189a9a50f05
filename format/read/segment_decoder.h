#pragma once
// The compressed forms of a payload's segments. The control block is decoded whole while the
// archive loads; the data segment is decoded front to back while a step consumes it. Nothing that
// a stream declares is trusted: lengths are bounded by the caller, and a stream that ends early,
// runs long or is damaged is a failure.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "format/archive_format.h"
#include "platform/win32.h"
#include "format/read/byte_source.h"
#include "digest/md5.h"

namespace kestrane {

// Where a stream's stored bytes come from, a chunk at a time.
class StoredBytes {
  public:
    virtual ~StoredBytes() = default;
    // The next chunk: false on a read error; size 0 once every stored byte was handed out.
    virtual bool Next(const unsigned char*& data, std::size_t& size) = 0;
};

// Stored bytes already in memory.
class StoredInMemory : public StoredBytes {
  public:
    StoredInMemory(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    bool Next(const unsigned char*& data, std::size_t& size) override;

  private:
    const unsigned char* data_;
    std::size_t size_;
};

// Stored bytes in a region of a file (or of a payload in memory), read in chunks.
class StoredAt : public StoredBytes {
  public:
    StoredAt(ByteSource& source, std::uint32_t start, std::uint32_t length);
    bool Next(const unsigned char*& data, std::size_t& size) override;
    // A read of the source failed (GetLastError tells why), as opposed to a damaged stream.
    bool failed() const { return failed_; }

  private:
    ByteSource& source_;
    std::uint32_t position_;
    std::uint32_t remaining_;
    bool failed_ = false;
    std::unique_ptr<unsigned char[]> buffer_;
};

class SegmentDecoder {
  public:
    // A decoder over input (which must outlive it); none for kNone.
    static std::unique_ptr<SegmentDecoder> Create(SegmentCodec codec, StoredBytes& input);
    virtual ~SegmentDecoder() = default;

    // Exactly length decoded bytes; false when the stream is damaged or ends first.
    bool Read(unsigned char* out, std::size_t length);
    // Decodes and drops length bytes.
    bool Skip(std::uint64_t length);
    // Everything up to the stream's end, which must come within limit bytes.
    bool ReadToEnd(Bytes& out, std::size_t limit);
    // Up to capacity decoded bytes; see Decode.
    bool ReadSome(unsigned char* out, std::size_t capacity, std::size_t& produced, bool& ended) {
        return Decode(out, capacity, produced, ended);
    }
    // Once the stream has ended: whether stored bytes follow it (garbage after the stream).
    virtual bool InputFollows() = 0;
    // Nothing is left of the stream, and no stored byte follows it.
    bool Ended();

  protected:
    // Up to capacity decoded bytes into out; ended once the stream has ended (then produced may
    // be short). False when the stream is damaged or its stored bytes end before it does.
    virtual bool Decode(unsigned char* out, std::size_t capacity, std::size_t& produced,
                        bool& ended) = 0;
};

// What the 13-byte header of an LZMA segment declares: false when the properties are invalid,
// the dictionary is larger than largestDictionary (by default what the updater accepts for one
// segment) or the length is unknown or above 4 GiB.
bool ReadLzmaHeader(const unsigned char* header, std::uint64_t& decodedLength,
                    std::uint32_t largestDictionary = kLzmaMaxDictionary);

}  // namespace kestrane
