#pragma once
// The plan of a run: from the archive's records, the version each target is at and what the folder
// holds, the steps every target will take and everything that would stop one of them, decided
// before the first change. The updater carries the plan out and starts only when it has no
// obstacle; patchbuild --status prints it. One plan, so that the two never disagree.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "format/read/chain_walk.h"
#include "updater/folder_view.h"

namespace kestrane {

// A target as the run's first pass found it.
struct TargetAtHand {
    const char* name;
    const std::vector<PatchRecord*>* records;  // the records that name it, in archive order
    Digest digest;                             // its version (absent when it does not exist)
    std::uint64_t length;
    bool absent;
};

// The files of the product: every target of the archive, under every spelling of its name.
class ProductFiles {
  public:
    void Add(const char* name);
    // True when `name` is a target of the archive other than the file `self`.
    bool IsAnotherTarget(const char* name, const char* self) const;

  private:
    std::unordered_set<std::string> keys_;
};

struct TargetPlan {
    ForeseenSteps foreseen;
    // What stops its steps, found before the first change; nothing when they can be taken.
    std::optional<Reason> obstacle;
    // The record problem the walk meets (a version the archive does not know, a loop): reported
    // as the run comes to the target, as the files before and after it are updated.
    bool recordProblem = false;
};

struct RunPlan {
    std::vector<TargetPlan> targets;  // in the order given
    bool scratchNotCreated = false;
    // On the folder's volume (every replaced file must be on it): what the run needs at its peak,
    // margin included, and whether the volume lacks it.
    std::uint64_t spaceNeeded = 0;
    std::uint64_t spaceFree = 0;
    bool diskTooFull = false;
    // The second pass's work: the targets with steps, and the bytes their steps write.
    std::size_t filesToDo = 0;
    std::uint64_t bytesToDo = 0;

    // Whether something found now would stop the run halfway: the run must not start.
    bool HasObstacle() const;
};

RunPlan PlanRun(const std::vector<TargetAtHand>& targets, FolderView& folder);

}  // namespace kestrane
