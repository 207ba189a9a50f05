#pragma once
#include "updater/delta_header.h"
#include "updater/patch_archive.h"

namespace kestrane {

// Prints every record of the archive with its digests and, for a step, its delta's source table.
void PrintArchiveListing(const PatchArchive& archive);
void PrintDeltaDetails(const DeltaHeader& delta);
// 32 lower-case hexadecimal digits, no line break.
void PrintDigestHex(const unsigned char* digest);

}  // namespace kestrane
