#pragma once
// Our delta encoder: finds the copies from the previous version that make the new version's
// payload smallest in the uncompressed xdelta 1.1 format, where each copy costs an instruction of
// three varints and everything else is stored as literal bytes in the data segment.
#include <cstdint>
#include <string>

#include "format/write/archive_writer.h"
#include "format/write/payload_writer.h"

namespace kestrane {

struct EncoderLimits {
    // Candidates examined per position; more finds better matches and takes longer.
    int chainDepth = 8;
    // The old version is indexed at every indexStep-th position: every match of 8 + indexStep - 1
    // bytes or more is found, at any alignment, and the rest by extending its neighbours.
    std::size_t indexStep = 5;
    // At most this many positions are indexed; larger files are sampled more sparsely.
    std::size_t indexLimit = std::size_t{32} << 20;
};

// Memory, besides the two versions as given: 4 bytes per indexed position of the old version and a
// table of 4 bytes per entry, at most twice as many entries as indexed positions and at most 2^24:
// at most 2.4 N for an old version of N bytes below 160 MiB, and 192 MiB for any larger one. The
// payload holds the data segment (at most the new version's size) and 12 bytes per instruction.
// The work adds up to fromSize + toSize in `progress` (the old version indexed, the new matched).
DeltaPayload EncodeDelta(const std::string& targetName, const unsigned char* from,
                         std::size_t fromSize, const Digest& fromDigest, const unsigned char* to,
                         std::size_t toSize, const Digest& toDigest,
                         const EncoderLimits& limits = {}, ProgressCounter* progress = nullptr);

inline DeltaPayload EncodeDelta(const std::string& targetName, const Bytes& from, const Bytes& to) {
    return EncodeDelta(targetName, from.data(), from.size(), Md5Of(from), to.data(), to.size(),
                       Md5Of(to));
}

}  // namespace kestrane
