#pragma once
// Compressing a payload's segments in the forms the updater decodes.
#include "common/progress_counter.h"
#include "digest/md5.h"
#include "format/segment_decoder.h"

namespace kestrane {

// The LZMA contexts of an approximate-copy stream: few (varints, whose bytes owe nothing to the
// previous byte or the position), pairs (zero runs: each byte's place in its pair tells a run
// from a value) or the coder's defaults (bytes of code).
enum class StreamContexts { kFew, kPairs, kCode };

// The segment in the given form: gzip, one member at the best level, with a fixed header (no
// name, no time, Unix as the system) so that every build writes the same bytes; LZMA, the .lzma
// layout with a dictionary of at most kLzmaMaxDictionary and no end mark. kNone returns the bytes
// as they are. False only when the coder fails (memory).
// The coder's progress through `plain` is added to `progress`, when given.
bool CompressSegment(PayloadCompression compression, const Bytes& plain, Bytes& stored,
                     ProgressCounter* progress = nullptr,
                     StreamContexts contexts = StreamContexts::kFew);
// About the size of `plain` as an LZMA segment of the form (kLzma or kApprox), found quickly: for
// choosing between payloads before the chosen one is compressed in earnest.
std::uint64_t QuickStoredSize(PayloadCompression compression, const Bytes& plain,
                              StreamContexts contexts = StreamContexts::kFew);

}  // namespace kestrane
