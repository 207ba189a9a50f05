#pragma once
// Applying one step's payload: its source files opened by name in the working folder, the output
// gathered and written to the scratch file, its digest checked.
#include <cstdint>
#include <functional>

#include "digest/work_settings.h"
#include "format/read/apply_delta.h"
#include "format/read/payload_reader.h"
#include "platform/win32.h"

namespace kestrane {

// Writes the version that delta produces into scratch, from the archive's data segment and the
// delta's source files, computing the output's digest as it goes and checking it against the
// delta's toDigest. The digest is computed on a second thread for a large output when the settings
// allow more than one.
RebuildResult RebuildFile(HANDLE scratch, HANDLE archiveFile, const DeltaHeader& delta,
                          const WorkSettings& settings,
                          const std::function<void(std::uint64_t written)>& progress = {});

}  // namespace kestrane
