/*
 * Turns a segment's stored bytes into its decoded bytes: Create picks a gzip or LZMA decoder by
 * codec, and each decoder pulls input chunks from a StoredBytes (a buffer in memory, or a file
 * range read a chunk at a time) and implements Decode, which fills what it can and reports whether
 * the stream has ended. Read, Skip, ReadToEnd and Ended are built on Decode alone, and
 * InputFollows lets Ended reject stored bytes left over after the stream ends. Both decoders treat
 * a call that makes no progress as damaged input.
 */
#include "format/read/segment_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "format/archive_format.h"
#include "format/read/lzma_allocator.h"

extern "C" {
#include "LzmaDec.h"
}

namespace kestrane {
namespace {

// The size of StoredAt's read buffer, and so the most bytes each of its chunks holds.
constexpr std::size_t kStoredChunkSize = 0x10000;
// Adding 16 to a 15-bit window makes zlib accept only a gzip wrapper, not a zlib or raw deflate
// stream.
constexpr int kGzipOnlyWindowBits = 16 + 15;

// Decodes xdelta 1.1's gzip segments: one gzip member.
class GzipDecoder : public SegmentDecoder {
  public:
    explicit GzipDecoder(StoredBytes& input) : input_(input) {
        ready_ = inflateInit2(&stream_, kGzipOnlyWindowBits) == Z_OK;
    }
    ~GzipDecoder() override {
        if (ready_) inflateEnd(&stream_);
    }

  protected:
    bool Decode(unsigned char* out, std::size_t capacity, std::size_t& produced,
                bool& ended) override {
        produced = 0;
        // Once the stream has ended, the loop below does not run, so later calls report the end
        // with nothing produced.
        ended = ended_;
        if (!ready_) return false;
        // zlib counts in 32-bit units; callers ask for chunks far below that.
        stream_.next_out = out;
        // The cap keeps the count within zlib's uInt.
        stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity, 1u << 30));
        while (!ended_ && stream_.avail_out > 0) {
            // Like LZMA, inflate may hold output after its last input: it is called with none
            // until it makes no progress (Z_BUF_ERROR), which is a stream cut short.
            if (stream_.avail_in == 0 && !exhausted_) {
                const unsigned char* data;
                std::size_t size;
                if (!input_.Next(data, size)) return false;
                // An empty chunk means the stored bytes are used up; inflate is then called with
                // no input until it finishes or fails.
                exhausted_ = size == 0;
                stream_.next_in = const_cast<unsigned char*>(data);
                stream_.avail_in = static_cast<uInt>(size);
            }
            const int status = inflate(&stream_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                ended_ = true;
            } else if (status != Z_OK) {
                return false;
            }
        }
        produced = capacity - stream_.avail_out;
        ended = ended_;
        return true;
    }

  public:
    bool InputFollows() override {
        if (stream_.avail_in > 0) return true;
        const unsigned char* data;
        std::size_t size;
        // Takes and discards the next chunk, so this is only meaningful once decoding is done; a
        // failed read counts as input following, so Ended fails.
        return !exhausted_ && (!input_.Next(data, size) || size > 0);
    }

  private:
    StoredBytes& input_;
    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
    bool exhausted_ = false;
};

// Decodes our LZMA segments: the .lzma header, then the stream, which ends at the declared length.
class LzmaDecoder : public SegmentDecoder {
  public:
    explicit LzmaDecoder(StoredBytes& input) : input_(input) { LzmaDec_Construct(&state_); }
    ~LzmaDecoder() override { LzmaDec_Free(&state_, LzmaAllocator()); }

  protected:
    bool Decode(unsigned char* out, std::size_t capacity, std::size_t& produced,
                bool& ended) override {
        produced = 0;
        ended = false;
        // The header is read on the first Decode, not in the constructor, so a failed read
        // surfaces as a failed call.
        if (!started_ && !Start()) return false;
        while (produced < capacity && decoded_ < declared_) {
            // The decoder may still hold output once every stored byte was handed to it (the
            // rest of a match): it is called with no input until it makes no progress.
            if (available_ == 0 && !exhausted_) {
                if (!input_.Next(next_, available_)) return false;
                exhausted_ = available_ == 0;
            }
            // Never asks for more than the declared length leaves: declared 100, decoded 90 and
            // room for 64 gives 10.
            SizeT outSize = static_cast<SizeT>(
                std::min<std::uint64_t>(capacity - produced, declared_ - decoded_));
            SizeT inSize = available_;
            ELzmaStatus status;
            if (LzmaDec_DecodeToBuf(&state_, out + produced, &outSize, next_, &inSize,
                                    LZMA_FINISH_ANY, &status) != SZ_OK) {
                return false;
            }
            next_ += inSize;
            available_ -= inSize;
            produced += outSize;
            decoded_ += outSize;
            // An end mark before the declared length is a stream that ends early.
            if (status == LZMA_STATUS_FINISHED_WITH_MARK && decoded_ < declared_) return false;
            // No input taken and no output given means the decoder is stuck.
            if (outSize == 0 && inSize == 0) return false;  // no progress: damaged
        }
        ended = decoded_ == declared_;
        return true;
    }

  public:
    bool InputFollows() override {
        if (available_ > 0) return true;
        const unsigned char* data;
        std::size_t size;
        return !exhausted_ && (!input_.Next(data, size) || size > 0);
    }

  private:
    bool Start() {
        unsigned char header[kLzmaHeaderSize];
        std::size_t have = 0;
        while (have < sizeof header) {
            // The header may span chunks; running out of input before all of it has arrived fails.
            if (available_ == 0 && (!input_.Next(next_, available_) || available_ == 0))
                return false;
            const std::size_t take = std::min(sizeof header - have, available_);
            std::memcpy(header + have, next_, take);
            have += take;
            next_ += take;
            available_ -= take;
        }
        // The properties are checked before LzmaDec_Allocate, so a header's dictionary size bounds
        // what is allocated.
        if (!ReadLzmaHeader(header, declared_) ||
            LzmaDec_Allocate(&state_, header, kLzmaPropertiesSize, LzmaAllocator()) != SZ_OK) {
            return false;
        }
        LzmaDec_Init(&state_);
        started_ = true;
        return true;
    }

    StoredBytes& input_;
    CLzmaDec state_;
    bool started_ = false;
    std::uint64_t declared_ = 0;
    std::uint64_t decoded_ = 0;
    const unsigned char* next_ = nullptr;
    std::size_t available_ = 0;
    bool exhausted_ = false;
};

}  // namespace

ISzAlloc* LzmaAllocator() {
    // The nothrow new returns null when memory runs out, which the LZMA library takes as a failed
    // allocation instead of an exception.
    static ISzAlloc allocator = {
        [](void*, std::size_t size) { return ::operator new(size, std::nothrow); },
        [](void*, void* address) { ::operator delete(address); }};
    return &allocator;
}

// Hands over the whole buffer once; every later call gives an empty chunk, which decoders read as
// the end of input.
bool StoredInMemory::Next(const unsigned char*& data, std::size_t& size) {
    data = data_;
    size = size_;
    data_ += size_;
    size_ = 0;
    return true;
}

StoredAt::StoredAt(ByteSource& source, std::uint32_t start, std::uint32_t length)
    : source_(source),
      position_(start),
      remaining_(length),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(kStoredChunkSize)) {}

bool StoredAt::Next(const unsigned char*& data, std::size_t& size) {
    const std::uint32_t chunk = std::min<std::uint32_t>(remaining_, kStoredChunkSize);
    data = buffer_.get();
    size = chunk;
    // A range that is used up yields an empty chunk and success, the end of input.
    if (chunk == 0) return true;
    if (!source_.ReadAt(position_, buffer_.get(), chunk)) {
        failed_ = true;
        return false;
    }
    position_ += chunk;
    remaining_ -= chunk;
    return true;
}

std::unique_ptr<SegmentDecoder> SegmentDecoder::Create(SegmentCodec codec, StoredBytes& input) {
    switch (codec) {
        case SegmentCodec::kGzip:
            return std::make_unique<GzipDecoder>(input);
        case SegmentCodec::kLzma:
            return std::make_unique<LzmaDecoder>(input);
        case SegmentCodec::kNone:
            break;
    }
    // kNone has no decoder: the caller gets null.
    return nullptr;
}

bool SegmentDecoder::Read(unsigned char* out, std::size_t length) {
    while (length > 0) {
        std::size_t produced;
        bool ended;
        if (!Decode(out, length, produced, ended)) return false;
        out += produced;
        length -= produced;
        // The stream ended before the requested bytes arrived: the segment is shorter than the
        // caller expects.
        if (length > 0 && ended) return false;
    }
    return true;
}

bool SegmentDecoder::Skip(std::uint64_t length) {
    unsigned char sink[4096];
    while (length > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof sink));
        if (!Read(sink, chunk)) return false;
        length -= chunk;
    }
    return true;
}

bool SegmentDecoder::ReadToEnd(Bytes& out, std::size_t limit) {
    out.clear();
    for (bool ended = false; !ended;) {
        const std::size_t had = out.size();
        // With the buffer at the limit, the stream must end exactly here: a probe of one byte must
        // produce nothing and report the end.
        if (had == limit) {
            // Full: the stream must end here.
            unsigned char probe;
            std::size_t produced;
            return Decode(&probe, 1, produced, ended) && produced == 0 && ended;
        }
        // Grows by doubling from 4096, capped at the limit: 0 becomes 4096, 4096 becomes 8192, and
        // with a limit of 5000, 4096 becomes 5000.
        out.resize(std::min(limit, std::max<std::size_t>(had * 2, 4096)));
        std::size_t produced;
        if (!Decode(out.data() + had, out.size() - had, produced, ended)) return false;
        out.resize(had + produced);
    }
    return true;
}

bool SegmentDecoder::Ended() {
    unsigned char byte;
    std::size_t produced = 0;
    bool ended = false;
    // True only when the stream has ended and no stored bytes follow it.
    return Decode(&byte, 1, produced, ended) && produced == 0 && ended && !InputFollows();
}

bool ReadLzmaHeader(const unsigned char* header, std::uint64_t& decodedLength,
                    std::uint32_t largestDictionary) {
    CLzmaProps properties;
    // The coder's probability tables grow as 2^(lc + lp): beyond 4 (the most any writer of ours
    // uses) each decoder would hold up to 6 MiB of them.
    if (LzmaProps_Decode(&properties, header, kLzmaPropertiesSize) != SZ_OK ||
        properties.dicSize > largestDictionary || properties.lc + properties.lp > 4) {
        return false;
    }
    decodedLength = 0;
    // The eight bytes after the properties hold the decoded length, least significant byte first.
    for (int i = 7; i >= 0; --i)
        decodedLength = (decodedLength << 8) | header[kLzmaPropertiesSize + i];
    // A declared length above kFormatLimit is rejected before any decoding.
    return decodedLength <= kFormatLimit;
}

}  // namespace kestrane
