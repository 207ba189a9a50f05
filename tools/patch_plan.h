#pragma once
// Which records an archive needs to bring every older version of every file to the newest one.
#include <map>
#include <string>
#include <vector>

#include "tools/version_tree.h"

namespace kestrane {

struct PlannedStep {
    std::string targetKey;  // key of the target in the version trees
    std::size_t fromVersion = 0;
    std::size_t toVersion = 0;
};

struct PlannedFinal {
    std::string targetKey;
    std::size_t version = 0;  // whose digest the target ends with
    FILETIME fileTime{0, 0};
};

struct PatchPlan {
    std::vector<PlannedStep> steps;  // in archive order
    // Per target (by key): for each version, the earliest version with the same content.
    std::map<std::string, std::vector<std::size_t>> sameAs;
    std::vector<PlannedFinal> finals;
    std::vector<std::string> leftOut;   // names of new files left out (with allowNew)
    std::vector<std::string> warnings;  // two updated files that share one backup name
};

struct PlanOptions {
    bool direct = false;    // also one step from every older version straight to the newest
    bool allowNew = false;  // leave out files missing from an older version instead of failing
};

// Plans the records for versions given oldest first, telling contents apart with SameContent. For
// each distinct old content there is one chain step, taken from the latest version that has it, so
// no chain can lead back to a content it has left; the steps of each target stand in chain order. A
// target that needs a step but whose backup name (".old" for its extension) is another target's
// name, or does not fit in a path, is an error: the updater could never update it. Two updated
// targets that share a backup name give a warning. Errors go to errors.
PatchPlan MakePatchPlan(const std::vector<VersionTree>& versions, const PlanOptions& options,
                        std::vector<std::string>& errors);

}  // namespace kestrane
