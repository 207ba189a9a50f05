#pragma once
// What an archive would do to an installation, told without changing anything: for a support desk,
// and for a publisher's test before shipping. It reads the archive with the updater's loader,
// digests files with the updater's code and follows each target's records by the updater's rule.
#include <cstdio>
#include <string>

#include "format/read/archive_reader.h"

namespace kestrane {

// Prints to `out`, for every target of the archive in the updater's order, its version (the label
// of the matching record, absent or unknown), the steps the updater would take and what would
// stop the run, then a summary line. The working folder must be the installation. True when the
// update would succeed.
bool PrintUpdateStatus(const PatchArchive& archive, std::FILE* out);

}  // namespace kestrane
