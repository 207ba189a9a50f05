#include "updater/update_chain.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "common/compose_path.h"
#include "digest/digest_prefetch.h"
#include "digest/file_digest.h"
#include "digest/file_io.h"
#include "updater/file_replacement.h"
#include "digest/md5.h"
#include "format/chain_walk.h"
#include "platform/stop_request.h"
#include "updater/rebuild_step.h"

namespace kestrane {
namespace {

enum class StepResult { kDone, kSourceMissing, kFailed, kScratchNotCreated, kStopped };

struct StepOutcome {
    StepResult result;
    Reason reason = Reason::kOther;
};

// What the run knows of one target besides its digest.
struct TargetState {
    TargetFile* target;
    std::vector<PatchRecord*> records;  // the records that name it, in archive order
    FileStamp stamp;                    // the file as digested, then as last written
    bool absent = false;                // the file does not exist (its digest is absent)
    std::uint64_t plannedBytes = 0;     // what its foreseen steps write, when it has any
    bool planned = false;
};

// The targets of a run; they tell a swap which backups belong to the product.
class RunTargets : public BackupRules {
  public:
    explicit RunTargets(std::size_t records) { byFileKey_.reserve(records); }
    TargetState& Add(TargetFile* target) {
        byFileKey_.emplace(FileNameKey(target->name.c_str()), target);
        states_.push_back(TargetState{target, {}, {}});
        return states_.back();
    }
    // The target that is the file `name` under any of its spellings, or null.
    const TargetFile* FindFile(const char* name) {
        auto found = byFileKey_.find(FileNameKey(name));
        return found == byFileKey_.end() ? nullptr : found->second;
    }
    std::deque<TargetState>& states() { return states_; }
    // Another target of this archive is a file of the product, not a backup to overwrite; nor is
    // a backup that holds the only copy of a version (a swap whose restore failed).
    bool Protected(const char* backup, const TargetFile& target) override {
        const TargetFile* owner = FindFile(backup);
        return (owner != nullptr && owner != &target) || onlyCopies_.count(FileNameKey(backup)) > 0;
    }
    void KeepOnlyCopy(const char* backup) override { onlyCopies_.insert(FileNameKey(backup)); }

  private:
    std::deque<TargetState> states_;  // a deque: states stay where they are as targets are added
    std::unordered_map<std::string, const TargetFile*> byFileKey_;
    std::set<std::string> onlyCopies_;
};

// What every part of one run uses.
struct Run {
    HANDLE archiveFile;
    PatchArchive& archive;
    const WorkSettings& settings;
    RunReport& report;
    RunTargets targets;
    // The second pass's work, as foreseen, and how much of it is done.
    std::size_t filesToDo = 0, filesDone = 0;
    std::uint64_t bytesToDo = 0, bytesDone = 0;
};

// Whether the target is still as the run last saw it: the same size and time, or still missing.
// A step that read it as it was would otherwise silently drop a change made since (by another
// program, or another run).
bool StillAsSeen(const TargetState& state) {
    if (state.absent) return NothingHasName(state.target->name.c_str());
    FileStamp now;
    return StampOf(state.target->name.c_str(), now) && now == state.stamp;
}

// A step to absent: the file goes to its backup name.
StepOutcome RemoveTarget(Run& run, TargetState& state) {
    TargetFile& target = *state.target;
    Reason reason;
    if (!ReachedWithoutLinks(target.name.c_str(), reason)) return {StepResult::kFailed, reason};
    run.report.StepStarting();
    if (!StillAsSeen(state)) return {StepResult::kFailed, Reason::kChangedMeanwhile};
    if (!MoveToBackup(run.targets, target, reason)) return {StepResult::kFailed, reason};
    state.absent = true;
    state.stamp = {};
    std::copy(kAbsentDigest.begin(), kAbsentDigest.end(), target.digest);
    return {StepResult::kDone};
}

StepOutcome ApplyStep(Run& run, TargetState& state, const PatchRecord& record) {
    if (record.delta->RemovesFile()) return RemoveTarget(run, state);
    TargetFile& target = *state.target;
    Reason linkReason;
    if (state.absent && !MakeFoldersOnTheWay(target.name.c_str(), linkReason))
        return {StepResult::kFailed, linkReason};
    if (!ReachedWithoutLinks(target.name.c_str(), linkReason))
        return {StepResult::kFailed, linkReason};
    HANDLE scratch = CreateScratchFile();
    if (scratch == INVALID_HANDLE_VALUE) return {StepResult::kScratchNotCreated};
    run.report.StepStarting();

    const std::uint64_t total = record.delta->toLength;
    RebuildResult rebuilt = RebuildFile(
        scratch, run.archiveFile, *record.delta, run.settings, [&](std::uint64_t written) {
            run.report.FileProgress(written, total);
            run.report.RunProgress(run.filesDone, run.filesToDo, run.bytesDone + written,
                                   run.bytesToDo);
        });
    if (StopRequested()) {
        DiscardScratch(scratch);
        return {StepResult::kStopped};
    }
    if (rebuilt != RebuildResult::kDone) {
        Reason reason =
            rebuilt == RebuildResult::kWrongOutput ? Reason::kOutputDiffers : ReasonFromLastError();
        DiscardScratch(scratch);
        return {rebuilt == RebuildResult::kSourceMissing ? StepResult::kSourceMissing
                                                         : StepResult::kFailed,
                reason};
    }
    FileIdentity written;
    FileStamp expected;
    if (!SetFileTime(scratch, nullptr, nullptr, &record.fileTime) || !FlushFileBuffers(scratch) ||
        !IdentityOf(scratch, written) || !StampOf(scratch, expected)) {
        Reason reason = ReasonFromLastError();
        DiscardScratch(scratch);
        return {StepResult::kFailed, reason};
    }
    if (!CloseHandle(scratch)) {
        Reason reason = ReasonFromLastError();
        DiscardScratch(nullptr);
        return {StepResult::kFailed, reason};
    }
    // A request to stop that came meanwhile abandons the step before its swap.
    if (StopRequested()) {
        DiscardScratch(nullptr);
        return {StepResult::kStopped};
    }
    // The scratch file must still be the one we wrote and verified.
    if (!StillAsSeen(state) || !ScratchIsOurs(written)) {
        DiscardScratch(nullptr);
        return {StepResult::kFailed, Reason::kChangedMeanwhile};
    }
    Reason reason;
    // A file that did not exist is created without a backup.
    if (state.absent ? !PlaceNewFile(target, reason)
                     : !SwapIntoPlace(run.targets, target, reason)) {
        DiscardScratch(nullptr);
        return {StepResult::kFailed, reason};
    }
    state.absent = false;
    if (!StampOf(target.name.c_str(), state.stamp)) state.stamp = expected;
    std::copy(record.delta->toDigest.begin(), record.delta->toDigest.end(), target.digest);
    return {StepResult::kDone};
}

// First pass: one entry per distinct target, with the digest of the file as it stands, and per
// target the records that name it.
bool DigestTargets(Run& run) {
    RunTargets& targets = run.targets;
    // The targets, in first-seen order, are known from the records alone.
    for (TargetRecords& found : GroupRecordsByTarget(run.archive)) {
        TargetState& state = targets.Add(run.archive.targets->AddTarget(found.name.c_str()));
        state.records = std::move(found.records);
    }
    std::deque<TargetState>& states = targets.states();
    std::vector<std::atomic<std::uint64_t>> read(states.size());  // each file's bytes read
    const unsigned threads = run.settings.ThreadsFor(states.size());
    const unsigned lanes = run.settings.LaneWidthFor(states.size());
    std::unique_ptr<DigestPrefetch> prefetch;
    if (threads > 1 || lanes > 1) {
        std::vector<DigestPrefetch::Job> jobs;
        for (std::size_t i = 0; i < states.size(); ++i) {
            jobs.push_back({states[i].target->name.c_str(), states[i].target->digest,
                            &states[i].stamp, &read[i]});
        }
        prefetch = std::make_unique<DigestPrefetch>(std::move(jobs), threads, lanes);
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (StopRequested()) return false;
        TargetFile* target = states[i].target;
        run.report.DigestingFile(target->name.c_str());
        // A large file shows how far its digest has come: as it is read here, or, while the
        // workers read it, each time the wait for it lasts a while (then its size is asked once).
        FileStamp size;
        bool sized = false;
        const int digested =
            prefetch != nullptr
                ? prefetch->Take(i,
                                 [&] {
                                     if (!sized) sized = StampOf(target->name.c_str(), size);
                                     const std::uint64_t done = read[i].load();
                                     run.report.FileProgress(done, std::max(done, size.size));
                                 })
                : FileDigest(target->name.c_str(), target->digest, &states[i].stamp,
                             [&](std::uint64_t done, std::uint64_t total) {
                                 run.report.FileProgress(done, std::max(done, total));
                             });
        if (digested == 0) {
            // A missing file is at version absent only where the archive says what that version
            // becomes; elsewhere it stops the run before any change.
            if (ChainWalk::MayBeAbsent(states[i].records) && NothingHasName(target->name.c_str())) {
                std::copy(kAbsentDigest.begin(), kAbsentDigest.end(), target->digest);
                states[i].stamp = {};
                states[i].absent = true;
                continue;
            }
            run.report.FileMissing(target->name.c_str());
            return false;
        }
    }
    return true;
}

// Between the passes: a run that would predictably fail halfway changes nothing. The scratch file
// can be made; every file that will be replaced can be replaced (written, on the scratch file's
// volume) and so can its backup; and the volume holds what the whole run needs at its peak: every
// new version beside its backup (less what the versions and backups it replaces held), the largest
// scratch file, and a margin.
bool CheckBeforeFirstChange(Run& run) {
    bool ready = true;
    bool scratchTried = false, scratchMade = false;
    FolderProbe folders;
    DWORD scratchVolume = 0;
    std::uint64_t largestOutput = 0;
    std::uint64_t growth = 0;
    for (TargetState& state : run.targets.states()) {
        const char* name = state.target->name.c_str();
        char backup[kPathCapacity];
        const bool keepsBackup = BackupNameOf(name, backup);
        const ForeseenSteps steps =
            ForeseeSteps(state.records, state.target->digest, state.stamp.size, keepsBackup);
        if (steps.steps.empty()) continue;
        state.planned = true;
        state.plannedBytes = steps.bytesWritten;
        ++run.filesToDo;
        run.bytesToDo += steps.bytesWritten;
        if (!scratchTried) {
            // Only a run that changes something needs its scratch file.
            scratchTried = true;
            scratchMade = ScratchVolume(scratchVolume);
            if (!scratchMade) {
                run.report.ScratchNotCreated();
                ready = false;
            }
        }
        std::uint64_t backupSize = 0;
        Reason reason;
        bool replaceable;
        if (state.absent) {
            replaceable = CanBeCreated(name, folders, reason);
        } else {
            replaceable = CanBeReplaced(name, reason) &&
                          (!keepsBackup || BackupCanBeReplaced(backup, backupSize, reason));
            if (replaceable && scratchMade && !OnVolume(name, scratchVolume)) {
                reason = Reason::kNotReplaced;
                replaceable = false;
            }
            if (replaceable) replaceable = folders.Writable(name, reason);
        }
        if (!replaceable) {
            run.report.CannotBeReplaced(name, reason);
            ready = false;
        }
        largestOutput = std::max(largestOutput, steps.largestOutput);
        growth += steps.GrowthBeyond(state.stamp.size + backupSize);
    }
    ULARGE_INTEGER available;
    const std::uint64_t needed = growth + largestOutput + kFreeSpaceMargin;
    if (largestOutput > 0 && GetDiskFreeSpaceExA(nullptr, &available, nullptr, nullptr) &&
        available.QuadPart < needed) {
        run.report.DiskTooFull(needed);
        ready = false;
    }
    return ready;
}

// Second pass for one target: walk it forward until its final record confirms it. Returns the
// number of errors counted.
int BringTargetUpToDate(Run& run, TargetState& state) {
    const char* name = state.target->name.c_str();
    int errors = 0;
    ChainWalk walk(state.records);
    const PatchRecord* record = nullptr;
    for (;;) {
        switch (walk.Next(state.target->digest, record)) {
            case ChainWalk::Event::kEnd:
                return errors;
            case ChainWalk::Event::kUpToDate:
                run.report.UpToDate(name, record->comment.c_str());
                return errors;
            case ChainWalk::Event::kWrongVersion:
                run.report.WrongVersion(name);
                ++errors;
                break;
            case ChainWalk::Event::kLoops:
                run.report.UpdateLoops(name);
                return errors + 1;
            case ChainWalk::Event::kStep: {
                const StepOutcome outcome = ApplyStep(run, state, *record);
                switch (outcome.result) {
                    case StepResult::kDone:
                        run.report.Updated(name, record->comment.c_str());
                        walk.StepTaken();
                        break;
                    case StepResult::kScratchNotCreated:
                        run.report.ScratchNotCreated();
                        return errors + 1;
                    case StepResult::kStopped:
                        return errors + 1;
                    case StepResult::kSourceMissing:
                        // The walk goes on with the next record, but the user learns why this one
                        // did not apply.
                        run.report.StepFailed(name, record->comment.c_str(), outcome.reason);
                        break;
                    case StepResult::kFailed:
                        run.report.StepFailed(name, record->comment.c_str(), outcome.reason);
                        ++errors;
                        break;
                }
                break;
            }
        }
    }
}

}  // namespace

bool ApplyUpdateChain(HANDLE archiveFile, PatchArchive& archive, const WorkSettings& settings,
                      RunReport& report) {
    Run run{archiveFile, archive, settings, report,
            RunTargets(static_cast<std::size_t>(archive.recordCount))};
    // Whatever way the run ends, the progress line and the title go.
    struct Over {
        RunReport& report;
        ~Over() { report.RunOver(); }
    } over{report};
    if (!DigestTargets(run)) return false;
    if (!CheckBeforeFirstChange(run)) return false;
    int errors = 0;
    for (TargetState& state : run.targets.states()) {
        // A request to stop ends the run between two targets, or within a step before its swap:
        // every file is then at a version of the archive, and a later run finishes the rest.
        if (StopRequested()) return false;
        errors += BringTargetUpToDate(run, state);
        if (state.planned) {
            ++run.filesDone;
            run.bytesDone += state.plannedBytes;
            run.report.RunProgress(run.filesDone, run.filesToDo, run.bytesDone, run.bytesToDo);
        }
    }
    return errors == 0 && !StopRequested();
}

}  // namespace kestrane
