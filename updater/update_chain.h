#pragma once
#include "platform/win32.h"
#include "format/apply_delta.h"
#include "format/archive_format.h"
#include "format/payload_reader.h"
#include "format/archive_reader.h"

namespace kestrane {

// Writes the version that delta produces into scratch, from the archive's data segment and the
// delta's source files, computing the output's digest as it goes and checking it against the
// delta's toDigest.
RebuildResult RebuildFile(HANDLE scratch, HANDLE archiveFile, const DeltaHeader& delta);

// Brings every target of the archive to its final version. True when the run counted no error.
bool ApplyUpdateChain(HANDLE archiveFile, PatchArchive& archive);

}  // namespace kestrane
