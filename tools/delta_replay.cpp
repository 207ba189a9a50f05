/*
 * Replays a delta payload instruction by instruction, comparing each piece with the expected new
 * version and feeding it to MD5 in order, so the rebuilt file is never held in memory.
 */
#include "tools/delta_replay.h"

#include <cstring>

namespace kestrane {

bool ReplayMatches(const DeltaPayload& payload, const unsigned char* from, std::size_t fromSize,
                   const unsigned char* to, std::size_t toSize, Digest& digest) {
    // Only the step form: source 0 the data segment, source 1 the previous version.
    if (payload.sources.size() != 2 || payload.sources[0].isData == 0 ||
        payload.sources[1].isData != 0) {
        return false;
    }
    Md5Context context;
    Md5Init(&context);
    const bool sequential = payload.sources[0].sequential != 0;
    std::uint64_t dataPosition = 0;
    std::size_t produced = 0;
    for (const DeltaInstruction& instruction : payload.instructions) {
        const unsigned char* source = from;
        std::size_t sourceSize = fromSize;
        std::uint64_t offset = instruction.offset;
        if (instruction.sourceIndex == 0) {
            source = payload.data.data();
            sourceSize = payload.data.size();
            // With a sequential data source the stored offset is ignored and data is read in order
            // from dataPosition.
            if (sequential) offset = dataPosition;
            dataPosition = offset + instruction.length;
        } else if (instruction.sourceIndex != 1) {
            return false;
        }
        // The offset is checked first so that sourceSize - offset cannot wrap.
        if (offset > sourceSize || instruction.length > sourceSize - offset ||
            instruction.length > toSize - produced ||
            std::memcmp(source + offset, to + produced, instruction.length) != 0) {
            return false;
        }
        Md5Update(&context, source + offset, instruction.length);
        produced += instruction.length;
    }
    Md5Final(digest.data(), &context);
    // The digest is written even when the result ends short of to, but false is returned then.
    return produced == toSize;
}

}  // namespace kestrane
