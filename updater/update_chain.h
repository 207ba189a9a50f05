#pragma once
#include "platform/win32.h"
#include "format/archive_format.h"
#include "format/payload_reader.h"
#include "format/archive_reader.h"

namespace kestrane {

// Brings every target of the archive to its final version. True when the run counted no error.
bool ApplyUpdateChain(HANDLE archiveFile, PatchArchive& archive);

}  // namespace kestrane
