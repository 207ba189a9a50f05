#pragma once
// The new version that a delta payload rebuilds, as the updater would rebuild it, digested and
// compared with the file as it is produced: how patchbuild proves every payload before it writes an
// archive, without holding the rebuilt file.
#include "tools/archive_writer.h"

namespace kestrane {

// Replays the payload from its data segment and `from` (its source 1), comparing the result with
// `to` byte for byte and digesting it. False when the payload is not of the step form the updater
// applies (data segment as source 0, the previous version as source 1, no other source), an
// instruction reaches outside its source, or the result is not `to`.
bool ReplayMatches(const DeltaPayload& payload, const unsigned char* from, std::size_t fromSize,
                   const unsigned char* to, std::size_t toSize, Digest& digest);

}  // namespace kestrane
