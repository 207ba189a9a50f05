#include "updater/update_chain.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "common/compose_path.h"
#include "digest/digest_prefetch.h"
#include "digest/file_digest.h"
#include "digest/file_io.h"
#include "updater/file_replacement.h"
#include "digest/md5.h"
#include "format/read/chain_walk.h"
#include "platform/links.h"
#include "platform/stop_request.h"
#include "updater/rebuild_step.h"
#include "updater/run_plan.h"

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
    TargetState& Add(TargetFile* target) {
        product_.Add(target->name.c_str());
        states_.push_back(TargetState{target, {}, {}});
        return states_.back();
    }
    std::deque<TargetState>& states() { return states_; }
    // Another target of this archive is a file of the product, not a backup to overwrite (the
    // plan refuses such a run; this holds should the folder change meanwhile); nor is a backup
    // that holds the only copy of a version (a swap whose restore failed).
    bool Protected(const char* backup, const TargetFile& target) override {
        return product_.IsAnotherTarget(backup, target.name.c_str()) ||
               onlyCopies_.count(FileNameKey(backup)) > 0;
    }
    void KeepOnlyCopy(const char* backup) override { onlyCopies_.insert(FileNameKey(backup)); }

  private:
    std::deque<TargetState> states_;  // a deque: states stay where they are as targets are added
    ProductFiles product_;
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
    // The folders on the way are checked once and held until the file has its backup name.
    HeldFolders held;
    if (!held.Hold(target.name.c_str())) return {StepResult::kFailed, Reason::kFolderIsLink};
    if (IsDisguisedLink(target.name.c_str())) return {StepResult::kFailed, Reason::kFileIsLink};
    run.report.StepStarting();
    if (!StillAsSeen(state)) return {StepResult::kFailed, Reason::kChangedMeanwhile};
    Reason reason;
    if (!MoveToBackup(run.targets, target, reason)) return {StepResult::kFailed, reason};
    state.absent = true;
    state.stamp = {};
    target.digest = kAbsentDigest;
    return {StepResult::kDone};
}

// The scratch file of one step: created by the constructor, discarded by the destructor unless the
// step put it in its target's place.
class ScratchFile {
  public:
    ScratchFile() : handle_(CreateScratchFile()), created_(handle_ != INVALID_HANDLE_VALUE) {}
    // What has the name when the creation failed is not ours to remove.
    ~ScratchFile() {
        if (created_ && !placed_)
            DiscardScratch(handle_ == INVALID_HANDLE_VALUE ? nullptr : handle_);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool created() const { return created_; }
    HANDLE handle() const { return handle_; }
    // Gives it the version's time, writes it through and closes it, telling which file it is and
    // what it looks like; false, with the reason, when the system refuses one of them.
    bool Seal(const FILETIME& fileTime, FileIdentity& written, FileStamp& stamp, Reason& reason) {
        if (!SetFileTime(handle_, nullptr, nullptr, &fileTime) || !FlushFileBuffers(handle_) ||
            !IdentityOf(handle_, written) || !StampOf(handle_, stamp)) {
            reason = ReasonFromLastError();
            return false;
        }
        const bool closed = CloseHandle(handle_) != 0;
        if (!closed) reason = ReasonFromLastError();
        handle_ = INVALID_HANDLE_VALUE;  // closed, or no longer ours to close
        return closed;
    }
    // In the target's place: nothing is left to discard.
    void Placed() { placed_ = true; }

  private:
    HANDLE handle_;
    bool created_;
    bool placed_ = false;
};

// A new version is written only where the target's name is reached without a link: the folders
// on the way are made for a file that does not exist yet.
std::optional<StepOutcome> RefuseTheWayTo(const TargetState& state) {
    const char* name = state.target->name.c_str();
    Reason reason;
    if (state.absent && !MakeFoldersOnTheWay(name, reason))
        return StepOutcome{StepResult::kFailed, reason};
    if (!ReachedWithoutLinks(name, reason)) return StepOutcome{StepResult::kFailed, reason};
    return std::nullopt;
}

// The step's new version into the scratch file, with the run's progress shown as it is written.
std::optional<StepOutcome> Rebuild(Run& run, const PatchRecord& record, ScratchFile& scratch) {
    const std::uint64_t total = record.delta->toLength;
    const RebuildResult rebuilt = RebuildFile(
        scratch.handle(), run.archiveFile, *record.delta, run.settings, [&](std::uint64_t written) {
            run.report.FileProgress(written, total);
            run.report.RunProgress(run.filesDone, run.filesToDo, run.bytesDone + written,
                                   run.bytesToDo);
        });
    if (StopRequested()) return StepOutcome{StepResult::kStopped};
    switch (rebuilt) {
        case RebuildResult::kDone:
            return std::nullopt;
        case RebuildResult::kWrongOutput:
            return StepOutcome{StepResult::kFailed, Reason::kOutputDiffers};
        case RebuildResult::kSourceMissing:
            return StepOutcome{StepResult::kSourceMissing, ReasonFromLastError()};
        default:
            return StepOutcome{StepResult::kFailed, ReasonFromLastError()};
    }
}

// The sealed scratch file in the target's place: a swap that keeps the previous version as its
// backup, or, for a file that did not exist, a creation.
StepOutcome PutInPlace(Run& run, TargetState& state, const PatchRecord& record,
                       ScratchFile& scratch, const FileStamp& expected) {
    TargetFile& target = *state.target;
    // The folders on the way stay as they are until the new version is in place: one swapped for
    // a link while the scratch file was written is found here, and nothing is placed through it.
    HeldFolders held;
    if (!held.Hold(target.name.c_str())) return {StepResult::kFailed, Reason::kFolderIsLink};
    Reason reason;
    if (state.absent ? !PlaceNewFile(target, reason)
                     : !SwapIntoPlace(run.targets, target, reason)) {
        return {StepResult::kFailed, reason};
    }
    scratch.Placed();
    state.absent = false;
    if (!StampOf(target.name.c_str(), state.stamp)) state.stamp = expected;
    target.digest = record.delta->toDigest;
    return {StepResult::kDone};
}

StepOutcome ApplyStep(Run& run, TargetState& state, const PatchRecord& record) {
    if (record.delta->RemovesFile()) return RemoveTarget(run, state);
    if (const std::optional<StepOutcome> refused = RefuseTheWayTo(state)) return *refused;
    ScratchFile scratch;
    if (!scratch.created()) return {StepResult::kScratchNotCreated};
    run.report.StepStarting();
    if (const std::optional<StepOutcome> failed = Rebuild(run, record, scratch)) return *failed;
    FileIdentity written;
    FileStamp expected;
    Reason reason;
    if (!scratch.Seal(record.fileTime, written, expected, reason))
        return {StepResult::kFailed, reason};
    // A request to stop that came meanwhile abandons the step before its swap.
    if (StopRequested()) return {StepResult::kStopped};
    // The target must still be as it was read, and the scratch file the one written and verified.
    if (!StillAsSeen(state) || !ScratchIsOurs(written))
        return {StepResult::kFailed, Reason::kChangedMeanwhile};
    return PutInPlace(run, state, record, scratch, expected);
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
            jobs.push_back({states[i].target->name.c_str(), states[i].target->digest.data(),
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
                : FileDigest(target->name.c_str(), target->digest.data(), &states[i].stamp,
                             [&](std::uint64_t done, std::uint64_t total) {
                                 run.report.FileProgress(done, std::max(done, total));
                             });
        if (digested == 0) {
            // A missing file is at version absent only where the archive says what that version
            // becomes; elsewhere it stops the run before any change.
            if (ChainWalk::MayBeAbsent(states[i].records) && NothingHasName(target->name.c_str())) {
                target->digest = kAbsentDigest;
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

// Between the passes: the plan of the run. A run that would predictably fail halfway changes
// nothing: every obstacle the plan finds is reported, and the run stops before its first change.
bool CheckBeforeFirstChange(Run& run) {
    std::deque<TargetState>& states = run.targets.states();
    std::vector<TargetAtHand> atHand;
    atHand.reserve(states.size());
    for (const TargetState& state : states) {
        atHand.push_back({state.target->name.c_str(), &state.records, state.target->digest,
                          state.stamp.size, state.absent});
    }
    FolderOnDisk folder;
    const RunPlan plan = PlanRun(atHand, folder);
    if (plan.scratchNotCreated) run.report.ScratchNotCreated();
    for (std::size_t i = 0; i < states.size(); ++i) {
        const TargetPlan& planned = plan.targets[i];
        states[i].planned = !planned.foreseen.steps.empty();
        states[i].plannedBytes = planned.foreseen.bytesWritten;
        if (planned.obstacle)
            run.report.CannotBeReplaced(states[i].target->name.c_str(), *planned.obstacle);
    }
    if (plan.diskTooFull) run.report.DiskTooFull(plan.spaceNeeded);
    run.filesToDo = plan.filesToDo;
    run.bytesToDo = plan.bytesToDo;
    return !plan.HasObstacle();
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
    Run run{archiveFile, archive, settings, report, RunTargets()};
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
