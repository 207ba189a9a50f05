#pragma once
// How patchbuild proves every payload before it writes an archive: the payload's bytes as they
// will be written are read by the updater's own loader and applied by its own interpreter, from
// memory, and the result is compared with the new version byte for byte as it is produced.
#include <cstddef>

#include "common/progress_counter.h"
#include "digest/md5.h"

namespace kestrane {

// True when the updater accepts payload as a step from `from` and applying it gives `to` exactly,
// with the digest the payload records.
// A step from absent or a repair step takes no `from` (nullptr, 0). The bytes compared add up to
// toSize in `progress`.
bool ProvePayload(const Bytes& payload, const unsigned char* from, std::size_t fromSize,
                  const unsigned char* to, std::size_t toSize, ProgressCounter* progress = nullptr);
// True when the updater accepts payload as a step that removes the file at version fromDigest.
bool ProveRemoval(const Bytes& payload, const Digest& fromDigest);

}  // namespace kestrane
