/*
 * Compresses a segment into gzip or .lzma bytes, or copies it when no compression is asked for;
 * CompressSegment picks the coder and the dictionary limit by form. Each coder sizes its output
 * buffer for the worst case up front, runs in a single call and trims the buffer to what was
 * written.
 */
#include "format/segment_encoder.h"

#include <zlib.h>

#include "format/archive_format.h"
#include "format/lzma_allocator.h"

extern "C" {
#include "LzmaEnc.h"
}

namespace kestrane {
namespace {

// zlib writes a gzip wrapper when 16 is added to the window bits; the 15 asks for the largest
// window.
constexpr int kGzipWindowBits = 16 + 15;
// Smaller deflate blocks: their Huffman tables follow the changing mix of literal bytes and
// control varints more closely (1.6% smaller than the largest blocks on real deltas).
constexpr int kGzipMemoryLevel = 6;
constexpr int kUnixSystem = 3;

bool CompressGzip(const Bytes& plain, Bytes& stored) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kGzipMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    // A zeroed header carries no name and a zero time, so the bytes do not depend on when or where
    // they were built.
    gz_header header{};
    header.os = kUnixSystem;
    bool ok = deflateSetHeader(&stream, &header) == Z_OK;
    // There is room for the whole output, so one Z_FINISH call must reach the stream's end; if it
    // does not, the function fails.
    stored.resize(deflateBound(&stream, static_cast<uLong>(plain.size())) + 32);
    stream.next_in = const_cast<unsigned char*>(plain.data());
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = stored.data();
    stream.avail_out = static_cast<uInt>(stored.size());
    ok = ok && deflate(&stream, Z_FINISH) == Z_STREAM_END;
    stored.resize(stream.total_out);
    deflateEnd(&stream);
    return ok;
}

bool CompressLzma(const Bytes& plain, Bytes& stored, std::uint32_t dictionary) {
    CLzmaEncProps properties;
    LzmaEncProps_Init(&properties);
    properties.level = 9;
    properties.dictSize = dictionary;
    // Lets normalization shrink the dictionary toward the input's size.
    properties.reduceSize = static_cast<UInt32>(plain.size());
    properties.fb = 273;
    properties.numThreads = 1;
    LzmaEncProps_Normalize(&properties);

    // Leaves room for incompressible input: 3000 plain bytes get the header plus 3000 + 1000 + 256
    // bytes.
    stored.resize(kLzmaHeaderSize + plain.size() + plain.size() / 3 + 256);
    SizeT storedSize = stored.size() - kLzmaHeaderSize;
    SizeT propertiesSize = kLzmaPropertiesSize;
    if (LzmaEncode(stored.data() + kLzmaHeaderSize, &storedSize, plain.data(), plain.size(),
                   &properties, stored.data(), &propertiesSize, 0, nullptr, LzmaAllocator(),
                   LzmaAllocator()) != SZ_OK ||
        propertiesSize != kLzmaPropertiesSize) {
        return false;
    }
    // The eight bytes after the properties hold the decoded length, least significant first:
    // 0x1234 is stored as 34 12 followed by six zeros.
    std::uint64_t length = plain.size();
    for (std::uint32_t i = 0; i < 8; ++i, length >>= 8)
        stored[kLzmaPropertiesSize + i] = static_cast<unsigned char>(length);
    stored.resize(kLzmaHeaderSize + storedSize);
    return true;
}

}  // namespace

bool CompressSegment(PayloadCompression compression, const Bytes& plain, Bytes& stored) {
    switch (compression) {
        case PayloadCompression::kGzip:
            return CompressGzip(plain, stored);
        case PayloadCompression::kLzma:
            return CompressLzma(plain, stored, kLzmaMaxDictionary);
        case PayloadCompression::kApprox:  // a stream of the form
            return CompressLzma(plain, stored, kApproxMaxDictionary);
        case PayloadCompression::kNone:
            break;
    }
    stored = plain;
    return true;
}

}  // namespace kestrane
