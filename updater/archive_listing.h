#pragma once
#include <vector>

#include "format/read/byte_source.h"
#include "format/read/payload_reader.h"
#include "format/read/archive_reader.h"

namespace kestrane {

// Prints every record of the archive with its digests and, for a step, its delta's source table,
// read again from archiveBytes (the loader keeps only the first two sources).
void PrintArchiveListing(const PatchArchive& archive, ByteSource& archiveBytes);
void PrintDeltaDetails(const DeltaHeader& delta, const std::vector<DeltaSource>& sources);
// 32 lower-case hexadecimal digits, no line break.
void PrintDigestHex(const Digest& digest);

}  // namespace kestrane
