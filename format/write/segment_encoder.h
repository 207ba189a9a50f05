#pragma once
// Compressing a payload's segments in the forms the updater decodes.
#include "common/progress_counter.h"
#include "digest/md5.h"
#include "format/archive_format.h"

namespace kestrane {

// The LZMA contexts of an approximate-copy stream: few (varints, whose bytes owe nothing to the
// previous byte or the position), pairs (zero runs: each byte's place in its pair tells a run
// from a value) or the coder's defaults (bytes of code).
enum class StreamContexts { kFew, kPairs, kCode };

// How one segment is coded: its codec and, for LZMA, the largest dictionary its form allows and
// the contexts that suit its bytes.
struct SegmentCoding {
    SegmentCodec codec = SegmentCodec::kNone;
    std::uint32_t dictionary = kLzmaMaxDictionary;
    StreamContexts contexts = StreamContexts::kCode;
};
// The segments of a payload of instructions: the coder's defaults.
inline SegmentCoding InstructionSegments(SegmentCodec codec) {
    return {codec};
}
// A stream of the approximate-copy form (its control block: kFew).
inline SegmentCoding ApproxStream(StreamContexts contexts) {
    return {SegmentCodec::kLzma, kApproxMaxDictionary, contexts};
}

// The segment coded: gzip, one member at the best level, with a fixed header (no name, no time,
// Unix as the system) so that every build writes the same bytes; LZMA, the .lzma layout with a
// dictionary of at most coding.dictionary and no end mark. kNone returns the bytes as they are.
// False only when the coder fails (memory).
// The coder's progress through `plain` is added to `progress`, when given.
bool CompressSegment(const SegmentCoding& coding, const Bytes& plain, Bytes& stored,
                     ProgressCounter* progress = nullptr);
// About the size of `plain` as an LZMA segment of this coding, found quickly: for choosing
// between payloads before the chosen one is compressed in earnest.
std::uint64_t QuickStoredSize(const SegmentCoding& coding, const Bytes& plain);

}  // namespace kestrane
