#pragma once
// Which records an archive needs to bring every older version of every file to the newest one.
#include <map>
#include <string>
#include <vector>

#include "tools/version_tree.h"

namespace kestrane {

enum class StepKind {
    kDelta,     // from a version the file is in to another
    kCreation,  // the file is not in fromVersion: the step creates it
    kRemoval,   // the file is not in toVersion: the step removes it
    kRepair,    // from any version no other record names, to toVersion's content
};

struct PlannedStep {
    std::string targetKey;  // key of the target in the version trees
    std::size_t fromVersion = 0;
    std::size_t toVersion = 0;
    StepKind kind = StepKind::kDelta;
};

struct PlannedFinal {
    std::string targetKey;
    std::size_t version = 0;  // whose digest the target ends with
    FILETIME fileTime{0, 0};
    bool absent = false;  // the newest version lacks the file: the target ends removed
};

struct PatchPlan {
    std::vector<PlannedStep> steps;  // in archive order
    // Per target (by key): for each version, the earliest version with the same content (or, for
    // versions that lack the file, the earliest that lacks it).
    std::map<std::string, std::vector<std::size_t>> sameAs;
    std::map<std::string, std::string> names;  // per target: its name, as its latest version has it
    std::vector<PlannedFinal> finals;
    std::vector<std::string> removed;   // names of files that the newest version drops
    std::vector<std::string> kept;      // names of such files left alone (keepRemoved)
    std::vector<std::string> warnings;  // two updated files that share one backup name
};

struct PlanOptions {
    bool direct = false;       // also one step from every older version straight to the newest
    bool keepRemoved = false;  // leave files that the newest version drops alone
    bool repair = false;       // a repair step to the newest content for every file it has
};

// Plans the records for versions given oldest first, telling contents apart with SameContent. A
// file that a version lacks is at version absent there: a file an older version lacks is created,
// and one the newest lacks is removed (kept as its backup), unless keepRemoved. For each distinct
// old content there is one chain step, taken from the latest version that has it to the next
// version that has the file (to the next version, when the newest lacks it), so no chain can lead
// back to a content it has left; the steps of each target stand in chain order, and repair steps
// after every other. A target that needs a backup (a step from a version it exists in) but whose
// backup name (".old" for its extension) is another target's name, or does not fit in a path, or,
// for a file that is removed, is its own name, is an error: the updater could never update it. Two
// updated targets that share a backup name give a warning. Errors go to errors.
PatchPlan MakePatchPlan(const std::vector<VersionTree>& versions, const PlanOptions& options,
                        std::vector<std::string>& errors);

}  // namespace kestrane
