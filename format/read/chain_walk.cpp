/*
 * Groups an archive's records by target and decides which of one target's records apply to the
 * file's current digest. GroupRecordsByTarget keys names by FileNameKey, so that spellings Windows
 * treats as one file share a target. A ChainWalk is built over one target's records, and Next is
 * called with the file's digest. After taking a step, the caller calls StepTaken and passes that
 * step's toDigest to the next call of Next. ForeseeSteps drives this loop without touching any
 * file, and adds up the sizes the steps would write.
 */
#include "format/read/chain_walk.h"

#include <algorithm>
#include <unordered_map>

#include "common/file_names.h"

#include "digest/md5.h"

namespace kestrane {

std::vector<TargetRecords> GroupRecordsByTarget(const PatchArchive& archive) {
    std::vector<TargetRecords> targets;
    std::unordered_map<std::string, std::size_t> byKey;
    // A negative record count is clamped to 0 so that the cast cannot wrap to a huge reservation.
    byKey.reserve(static_cast<std::size_t>(std::max(archive.recordCount, 0)));
    for (ListNode* node = archive.records->head; node != nullptr; node = node->next) {
        auto* record = static_cast<PatchRecord*>(node);
        // emplace keeps the first index seen for a key, so later records of the same target join
        // that entry, and the target keeps the name as its first record spells it.
        auto [found, added] = byKey.emplace(FileNameKey(record->name.c_str()), targets.size());
        if (added) targets.push_back({record->name, {}});
        targets[found->second].records.push_back(record);
    }
    return targets;
}

// Each step record raises stepLimit_; final records add their digest to named_ and non-repair
// steps add their source digest, so repair steps name nothing.
ChainWalk::ChainWalk(const std::vector<PatchRecord*>& records) : records_(records) {
    for (const PatchRecord* record : records) {
        if (record->delta == nullptr) {
            named_.push_back(record->digest);
            continue;
        }
        ++stepLimit_;
        if (!record->delta->Repairs()) named_.push_back(record->delta->FromDigest());
    }
    // Sorted: a hostile archive of many repair steps costs a search each, not a scan.
    std::sort(named_.begin(), named_.end());
}

bool ChainWalk::NamedByARecord(const Digest& digest) const {
    return std::binary_search(named_.begin(), named_.end(), digest);
}

bool ChainWalk::StartsFrom(const DeltaHeader& delta, const Digest& digest) const {
    // Versions reached only as some step's toDigest are not in named_ unless a final record or
    // another step's source names them too.
    if (!delta.Repairs()) return digest == delta.FromDigest();
    // Repair: a file that is there, at a version that no other record of the target names.
    return !IsAbsentDigest(digest) && !NamedByARecord(digest);
}

ChainWalk::Event ChainWalk::Next(const Digest& digest, const PatchRecord*& record) {
    // position_ resumes after the last record returned, so records that did not match are not
    // visited again until StepTaken resets it.
    while (position_ < records_.size()) {
        record = records_[position_++];
        if (record->delta == nullptr) {
            // A final record is reported whether or not it matches; after kWrongVersion the caller
            // may call Next again to go on.
            return digest == record->digest ? Event::kUpToDate : Event::kWrongVersion;
        }
        if (!StartsFrom(*record->delta, digest)) continue;
        // With stepLimit_ 3, the fourth matching step returns kLoops: a chain of distinct versions
        // cannot need more steps than there are step records.
        return stepsTaken_ >= stepLimit_ ? Event::kLoops : Event::kStep;
    }
    return Event::kEnd;
}

void ChainWalk::StepTaken() {
    ++stepsTaken_;
    // The next call of Next scans from the target's first record again, with the new digest.
    position_ = 0;
}

bool ChainWalk::MayBeAbsent(const std::vector<PatchRecord*>& records) {
    // A target may start absent when any final record's digest is absent or any step creates the
    // file.
    return std::any_of(records.begin(), records.end(), [](const PatchRecord* record) {
        return record->delta == nullptr ? IsAbsentDigest(record->digest)
                                        : record->delta->CreatesFile();
    });
}

ForeseenSteps ForeseeSteps(const std::vector<PatchRecord*>& records, Digest digest,
                           std::uint64_t length, bool keepsBackup) {
    ForeseenSteps foreseen;
    ChainWalk walk(records);
    const PatchRecord* record = nullptr;
    for (;;) {
        const ChainWalk::Event event = walk.Next(digest, record);
        // Only the first wrong-version record is kept, with the count of steps taken so far; the
        // walk goes on, since a later record may still match.
        if (event == ChainWalk::Event::kWrongVersion) {
            if (foreseen.wrongVersion == nullptr) {
                foreseen.wrongVersion = record;
                foreseen.stepsBeforeWrongVersion = foreseen.steps.size();
            }
            continue;
        }
        // kUpToDate, kLoops and kEnd stop the forecast and become its end.
        if (event != ChainWalk::Event::kStep) {
            foreseen.end = event;
            break;
        }
        // A created file has no backup; a removed one becomes its backup and needs no scratch.
        const DeltaHeader& delta = *record->delta;
        const std::uint64_t output = delta.toLength;
        // A backed-up step holds the old length and the new output at once; e.g. keepsBackup,
        // length 10 and toLength 12 give a peak of 22.
        const bool backedUp = keepsBackup && !delta.CreatesFile();
        // A removing step writes no scratch output, so it adds nothing to largestOutput or
        // bytesWritten.
        if (!delta.RemovesFile()) {
            foreseen.largestOutput = std::max(foreseen.largestOutput, output);
            foreseen.bytesWritten += output;
        }
        foreseen.largestWithBackup =
            std::max(foreseen.largestWithBackup, output + (backedUp ? length : 0));
        // The next step is foreseen from this step's output, as if the step had succeeded.
        length = output;
        digest = delta.toDigest;
        foreseen.steps.push_back(record);
        walk.StepTaken();
    }
    return foreseen;
}

}  // namespace kestrane
