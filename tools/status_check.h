#pragma once
// What an archive would do to an installation, told without changing anything: for a support desk,
// and for a publisher's test before shipping. It reads the archive with the updater's loader,
// digests files with the updater's code and follows each target's records by the updater's rule.
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "format/read/archive_reader.h"

namespace kestrane {

// One target of the archive, as the updater would find it.
struct TargetStatus {
    std::string name;  // UTF-8
    std::string
        version;  // the label of the record that names its digest, absent, unknown or missing
    std::vector<std::string> steps;  // the comments of the steps the updater would take
    bool upToDate = false;           // a final record confirms it as it is
    std::string problem;             // what would make the run fail at it; empty when nothing
};

// The whole run, foreseen.
struct UpdateStatus {
    std::vector<TargetStatus> files;  // in the updater's order
    std::size_t toUpdate = 0, upToDate = 0, withProblem = 0;
    bool scratchNotCreated = false;
    bool diskTooFull = false;
    std::uint64_t spaceNeeded = 0, spaceFree = 0;
    bool succeeds = false;
};

// For every target of the archive, its version, the steps the updater would take and what would
// stop the run. The working folder must be the installation.
UpdateStatus StatusOf(const PatchArchive& archive);
// A line a target, then the disk and a summary line.
void PrintStatusText(const UpdateStatus& status, std::FILE* out);
// The same as one JSON object (README: the status check).
void PrintStatusJson(const UpdateStatus& status, std::FILE* out);

}  // namespace kestrane
