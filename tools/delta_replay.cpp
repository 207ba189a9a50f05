#include "tools/delta_replay.h"

namespace kestrane {

bool ReplayDelta(const DeltaPayload& payload, const Bytes& from, Bytes& out) {
    out.clear();
    if (payload.sources.size() != 2 || payload.sources[0].isData == 0 ||
        payload.sources[1].isData != 0) {
        return false;
    }
    const bool sequential = payload.sources[0].sequential != 0;
    std::uint64_t dataPosition = 0;
    for (const DeltaInstruction& instruction : payload.instructions) {
        const Bytes* source = &from;
        std::uint64_t offset = instruction.offset;
        if (instruction.sourceIndex == 0) {
            source = &payload.data;
            if (sequential) offset = dataPosition;
            dataPosition = offset + instruction.length;
        } else if (instruction.sourceIndex != 1) {
            return false;
        }
        if (offset > source->size() || instruction.length > source->size() - offset) return false;
        out.insert(out.end(), source->begin() + static_cast<std::ptrdiff_t>(offset),
                   source->begin() + static_cast<std::ptrdiff_t>(offset + instruction.length));
    }
    return true;
}

}  // namespace kestrane
