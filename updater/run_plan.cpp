#include "updater/run_plan.h"

#include <algorithm>

#include "common/compose_path.h"
#include "common/file_names.h"

namespace kestrane {

void ProductFiles::Add(const char* name) {
    keys_.insert(FileNameKey(name));
}

bool ProductFiles::IsAnotherTarget(const char* name, const char* self) const {
    const std::string key = FileNameKey(name);
    return key != FileNameKey(self) && keys_.count(key) > 0;
}

bool RunPlan::HasObstacle() const {
    return scratchNotCreated || diskTooFull ||
           std::any_of(targets.begin(), targets.end(),
                       [](const TargetPlan& target) { return target.obstacle.has_value(); });
}

namespace {

// How the steps use the backup name: a swap hands the version it replaces to it, a removal the
// removed one; a creation does not.
struct BackupUse {
    bool used = false;       // some step keeps a version under the backup name
    bool byRemoval = false;  // a removal does: it needs a name other than the file's own
};

BackupUse BackupUseOf(const ForeseenSteps& foreseen, bool absent) {
    BackupUse use;
    for (const PatchRecord* step : foreseen.steps) {
        const bool removes = step->delta->RemovesFile();
        if (!absent || removes) use.used = true;
        if (removes) use.byRemoval = true;
        absent = removes;
    }
    return use;
}

// Every rule the swap and the removal apply to the backup name, by name alone.
std::optional<Reason> WhyBackupNameFails(const TargetAtHand& target, BackupName kind,
                                         const char* backup, BackupUse use,
                                         const ProductFiles& product) {
    if (!use.used) return std::nullopt;
    // A cut name would name another file; a removal needs a name other than the file's own.
    if (kind == BackupName::kDoesNotFit) return Reason::kBackupName;
    if (kind == BackupName::kTheFileItself) {
        if (use.byRemoval) return Reason::kBackupName;
        return std::nullopt;
    }
    if (product.IsAnotherTarget(backup, target.name)) return Reason::kBackupIsProductFile;
    return std::nullopt;
}

}  // namespace

RunPlan PlanRun(const std::vector<TargetAtHand>& targets, FolderView& folder) {
    RunPlan plan;
    ProductFiles product;
    for (const TargetAtHand& target : targets) product.Add(target.name);
    bool scratchTried = false;
    DWORD scratchVolume = 0;
    std::uint64_t largestOutput = 0, growth = 0;
    plan.targets.reserve(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const TargetAtHand& target = targets[i];
        TargetPlan& planned = plan.targets.emplace_back();
        char backup[kPathCapacity];
        const BackupName backupKind = BackupNameFor(target.name, backup);
        const bool keepsBackup = backupKind == BackupName::kSeparate;
        planned.foreseen = ForeseeSteps(*target.records, target.digest, target.length, keepsBackup);
        const ForeseenSteps& foreseen = planned.foreseen;
        planned.recordProblem =
            foreseen.end == ChainWalk::Event::kLoops || foreseen.wrongVersion != nullptr ||
            (foreseen.steps.empty() && foreseen.end != ChainWalk::Event::kUpToDate);
        if (foreseen.steps.empty()) continue;
        ++plan.filesToDo;
        plan.bytesToDo += foreseen.bytesWritten;
        if (!scratchTried) {
            // Only a run that changes something needs its scratch file.
            scratchTried = true;
            plan.scratchNotCreated = !folder.ScratchVolume(scratchVolume);
        }
        const BackupUse use = BackupUseOf(foreseen, target.absent);
        std::uint64_t backupSize = 0;
        std::optional<Reason>& why = planned.obstacle;
        why = target.absent ? folder.WhyNotCreatable(target.name)
                            : folder.WhyNotReplaceable(target.name);
        if (!why) why = WhyBackupNameFails(target, backupKind, backup, use, product);
        if (!why && keepsBackup && use.used)
            why = folder.WhyBackupNotReplaceable(backup, backupSize);
        if (!target.absent) {
            if (!why && !plan.scratchNotCreated && !folder.OnVolume(target.name, scratchVolume))
                why = Reason::kNotReplaced;
            if (!why) why = folder.WhyFolderNotWritable(target.name);
        }
        largestOutput = std::max(largestOutput, foreseen.largestOutput);
        growth += foreseen.GrowthBeyond(target.length + backupSize);
    }
    // Every new version beside its backup (less what the versions and backups it replaces held),
    // the largest scratch file, and a margin.
    plan.spaceNeeded = growth + largestOutput + kFreeSpaceMargin;
    plan.diskTooFull =
        largestOutput > 0 && folder.FreeSpace(plan.spaceFree) && plan.spaceFree < plan.spaceNeeded;
    return plan;
}

}  // namespace kestrane
