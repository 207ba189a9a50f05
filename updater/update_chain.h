#pragma once
#include "platform/win32.h"
#include "updater/archive_format.h"
#include "updater/delta_header.h"
#include "updater/patch_archive.h"

namespace kestrane {

enum class RebuildResult {
    kDone,           // the scratch file holds exactly the delta's result
    kSourceMissing,  // a source file could not be opened; nothing was written
    kFailed,         // a read or write failed (GetLastError tells why)
    kWrongOutput,    // the output's digest is not the expected one
};

// Writes the version that delta produces into scratch, from the archive's data segment and the
// delta's source files, computing the output's digest as it goes and checking it against the
// delta's toDigest.
RebuildResult RebuildFile(HANDLE scratch, HANDLE archiveFile, DeltaHeader& delta);

// Brings every target of the archive to its final version. True when the run counted no error.
bool ApplyUpdateChain(HANDLE archiveFile, PatchArchive& archive);

}  // namespace kestrane
