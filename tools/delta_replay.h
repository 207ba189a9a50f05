#pragma once
// The new version that a delta payload rebuilds, as the updater would rebuild it, digested as it
// is produced: how patchbuild proves every payload before it writes an archive, without holding
// the rebuilt file.
#include "tools/archive_writer.h"

namespace kestrane {

// The MD5 of what the payload rebuilds from its data segment and `from` (its source 1). False when
// the payload is not of the step form the updater applies (data segment as source 0, the previous
// version as source 1, no other source) or an instruction reaches outside its source.
bool ReplayDigest(const DeltaPayload& payload, const unsigned char* from, std::size_t fromSize,
                  Digest& digest);

}  // namespace kestrane
