#include "format/write/segment_encoder.h"

#include <zlib.h>

#include <algorithm>

#include "format/archive_format.h"
#include "format/read/lzma_allocator.h"

extern "C" {
#include "LzmaEnc.h"
}

namespace kestrane {
namespace {

constexpr int kGzipWindowBits = 16 + 15;
// Smaller deflate blocks: their Huffman tables follow the changing mix of literal bytes and
// control varints more closely (1.6% smaller than the largest blocks on real deltas).
constexpr int kGzipMemoryLevel = 6;
constexpr int kUnixSystem = 3;

// Input handed to the coders at a time, so that the work shows as it is done.
constexpr std::size_t kProgressPiece = std::size_t{1} << 20;

bool CompressGzip(const Bytes& plain, Bytes& stored, ProgressCounter* progress) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kGzipMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    gz_header header{};
    header.os = kUnixSystem;
    bool ok = deflateSetHeader(&stream, &header) == Z_OK;
    stored.resize(deflateBound(&stream, static_cast<uLong>(plain.size())) + 32);
    stream.next_out = stored.data();
    stream.avail_out = static_cast<uInt>(stored.size());
    // The same stream whatever the pieces: deflate without flushing only buffers its input.
    std::size_t given = 0;
    int result = Z_OK;
    while (ok && result == Z_OK) {
        const std::size_t piece = std::min(kProgressPiece, plain.size() - given);
        stream.next_in = const_cast<unsigned char*>(plain.data()) + given;
        stream.avail_in = static_cast<uInt>(piece);
        given += piece;
        result = deflate(&stream, given == plain.size() ? Z_FINISH : Z_NO_FLUSH);
        ok = stream.avail_in == 0 || result == Z_STREAM_END;
        Advance(progress, piece);
    }
    ok = ok && result == Z_STREAM_END;
    stored.resize(stream.total_out);
    deflateEnd(&stream);
    return ok;
}

// The coder reports how much of its input it has consumed.
struct LzmaProgress {
    ICompressProgress callback;
    ProgressCounter* counter;
    std::uint64_t reported;
};

SRes ReportLzmaProgress(void* p, UInt64 inSize, UInt64) {
    auto* progress = static_cast<LzmaProgress*>(p);
    if (inSize != static_cast<UInt64>(-1) && inSize > progress->reported) {
        Advance(progress->counter, inSize - progress->reported);
        progress->reported = inSize;
    }
    return SZ_OK;
}

// How hard the coder works: a payload's final bytes, or a quick estimate of their size.
enum class Effort { kBest, kQuick };

bool CompressLzma(const Bytes& plain, Bytes& stored, std::uint32_t dictionary,
                  ProgressCounter* counter, Effort effort, StreamContexts contexts) {
    CLzmaEncProps properties;
    LzmaEncProps_Init(&properties);
    properties.level = 9;
    properties.dictSize = dictionary;
    properties.reduceSize = static_cast<UInt32>(plain.size());
    properties.fb = 273;
    properties.numThreads = 1;
    if (contexts == StreamContexts::kFew) {
        // Columns of varints owe nothing to the previous byte's high bits or to the position's
        // alignment: 1.4% smaller over the bench's pairs than the defaults (lc 3, pb 2).
        properties.lc = 1;
        properties.pb = 0;
    } else if (contexts == StreamContexts::kPairs) {
        // A zero run and a changed byte are coded apart by their place in the pair: 1-3% smaller
        // on the bench's pairs than without the position bits.
        properties.lc = 1;
        properties.lp = 1;
        properties.pb = 1;
    }
    // The fast mode's sizes rank payloads as the best mode's do (the bench's pairs: the same
    // order every time), in a tenth of the time.
    if (effort == Effort::kQuick) properties.algo = 0;
    LzmaEncProps_Normalize(&properties);

    stored.resize(kLzmaHeaderSize + plain.size() + plain.size() / 3 + 256);
    SizeT storedSize = stored.size() - kLzmaHeaderSize;
    SizeT propertiesSize = kLzmaPropertiesSize;
    LzmaProgress progress{{ReportLzmaProgress}, counter, 0};
    if (LzmaEncode(stored.data() + kLzmaHeaderSize, &storedSize, plain.data(), plain.size(),
                   &properties, stored.data(), &propertiesSize, 0,
                   counter != nullptr ? &progress.callback : nullptr, LzmaAllocator(),
                   LzmaAllocator()) != SZ_OK ||
        propertiesSize != kLzmaPropertiesSize) {
        return false;
    }
    Advance(counter, plain.size() - progress.reported);
    std::uint64_t length = plain.size();
    for (std::uint32_t i = 0; i < 8; ++i, length >>= 8)
        stored[kLzmaPropertiesSize + i] = static_cast<unsigned char>(length);
    stored.resize(kLzmaHeaderSize + storedSize);
    return true;
}

}  // namespace

std::uint64_t QuickStoredSize(const SegmentCoding& coding, const Bytes& plain) {
    Bytes stored;
    if (plain.empty() ||
        !CompressLzma(plain, stored, coding.dictionary, nullptr, Effort::kQuick, coding.contexts))
        return kLzmaHeaderSize + plain.size();
    return stored.size();
}

bool CompressSegment(const SegmentCoding& coding, const Bytes& plain, Bytes& stored,
                     ProgressCounter* progress) {
    if (coding.codec != SegmentCodec::kNone) Expect(progress, plain.size());
    switch (coding.codec) {
        case SegmentCodec::kGzip:
            return CompressGzip(plain, stored, progress);
        case SegmentCodec::kLzma:
            return CompressLzma(plain, stored, coding.dictionary, progress, Effort::kBest,
                                coding.contexts);
        case SegmentCodec::kNone:
            break;
    }
    stored = plain;
    return true;
}

}  // namespace kestrane
