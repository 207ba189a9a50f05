#pragma once
// The new version that a delta payload rebuilds, as the updater would rebuild it, in memory: how
// patchbuild proves every payload before it writes an archive.
#include "tools/archive_writer.h"

namespace kestrane {

// Rebuilds into `out` from the payload's data segment and `from` (its source 1). False when the
// payload is not of the step form the updater applies (data segment as source 0, the previous
// version as source 1, no other source) or an instruction reaches outside its source.
bool ReplayDelta(const DeltaPayload& payload, const Bytes& from, Bytes& out);

}  // namespace kestrane
