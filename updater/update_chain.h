#pragma once
// The update run: the first pass digests every target, a check before the first change refuses a
// run that would predictably fail halfway, and the second pass walks each target forward.
#include "digest/work_settings.h"
#include "format/read/archive_reader.h"
#include "platform/win32.h"
#include "updater/run_report.h"

namespace kestrane {

// Brings every target of the archive to its final version, telling report what happens. True
// when the run counted no error.
bool ApplyUpdateChain(HANDLE archiveFile, PatchArchive& archive, const WorkSettings& settings,
                      RunReport& report);

}  // namespace kestrane
