#pragma once
// Which record of a target applies to its file, and in what order: the one rule of the archive's
// records, shared by the update run, its check before the first change and the listing of what a
// run would do. The records are tried in archive order; a final record whose digest matches
// confirms the version; a step whose source digest matches leads to the next version, and the
// walk starts again from the first record. A file that does not exist is at version absent; a
// repair step (from any) applies to a file at a version that no other record of the target names.
#include <cstdint>
#include <vector>

#include "format/read/archive_reader.h"

namespace kestrane {

// One target of an archive: the records that name it, in archive order.
struct TargetRecords {
    std::string name;  // as its first record spells it
    std::vector<PatchRecord*> records;
};

// The targets of an archive in the order they are first named. Names that Windows finds as the
// same file (case, trailing dots and blanks, either separator) are one target.
std::vector<TargetRecords> GroupRecordsByTarget(const PatchArchive& archive);

class ChainWalk {
  public:
    enum class Event {
        kUpToDate,      // a final record confirms the version
        kWrongVersion,  // a final record that the version is not: the walk goes on
        kStep,          // a step from this version
        kLoops,         // a step from this version, but the walk took as many steps as there are
        kEnd,           // no record is left
    };

    // records: the target's own records, in archive order; they must outlive the walk.
    explicit ChainWalk(const std::vector<PatchRecord*>& records);

    // The next record that concerns a file at `digest`; `record` is set for every event but kEnd.
    Event Next(const Digest& digest, const PatchRecord*& record);
    // The step just returned was taken: the walk starts again from the first record.
    void StepTaken();

    // Whether a missing file is at version absent for a target with these records: only when a
    // step starts from absent or a final record is absent. Otherwise a missing file is an error.
    static bool MayBeAbsent(const std::vector<PatchRecord*>& records);

  private:
    bool NamedByARecord(const Digest& digest) const;
    bool StartsFrom(const DeltaHeader& delta, const Digest& digest) const;

    const std::vector<PatchRecord*>& records_;
    std::size_t position_ = 0;
    // No chain is longer than the target's step records: more steps mean the digests lead back
    // to an earlier version.
    std::int32_t stepLimit_ = 0;
    std::int32_t stepsTaken_ = 0;
    // The versions the records name: final records' and the steps' starting versions, sorted.
    std::vector<Digest> named_;
};

// The steps a run takes for one target, foreseen from the file's version and length and the
// target's records alone, every step assumed to succeed: the update run's check before its first
// change and patchbuild's status both read them.
struct ForeseenSteps {
    std::vector<const PatchRecord*> steps;          // in the order they are taken
    ChainWalk::Event end = ChainWalk::Event::kEnd;  // kUpToDate, kLoops or kEnd
    // The first final record the file was found not to be at, and how many steps came before.
    const PatchRecord* wrongVersion = nullptr;
    std::size_t stepsBeforeWrongVersion = 0;
    std::uint64_t largestOutput = 0;  // the largest scratch file a step writes
    // The most that the target's new version and the version kept as its backup hold together
    // after any of its steps.
    std::uint64_t largestWithBackup = 0;
    std::uint64_t bytesWritten = 0;  // every step's output together

    // What the target and its backup take at their peak beyond `held`, what they hold now.
    std::uint64_t GrowthBeyond(std::uint64_t held) const {
        return largestWithBackup > held ? largestWithBackup - held : 0;
    }
};

// keepsBackup: a replaced version is kept as the target's backup (see BackupNameOf).
ForeseenSteps ForeseeSteps(const std::vector<PatchRecord*>& records, Digest digest,
                           std::uint64_t length, bool keepsBackup);

// Room a run leaves on the volume for the file system's own records of what it writes.
constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{1} << 20;

}  // namespace kestrane
