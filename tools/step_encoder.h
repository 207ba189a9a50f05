#pragma once
// Encoding the planned steps: each from the mapped versions, proven by replaying it, on several
// threads (one file per worker) and handed over in plan order, so that the archive is the same
// byte for byte whatever the number of threads.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "digest/ordered_work.h"
#include "format/write/archive_writer.h"
#include "format/write/payload_writer.h"
#include "tools/version_tree.h"

namespace kestrane {

struct EncodedStep {
    Bytes payload;
    Digest toDigest{};  // the digest of what the payload rebuilds: the new version's
    std::string error;  // empty when the payload is good
};

// One step's payload from `from` to `to`, replayed before it is returned: its result must be `to`
// byte for byte, and it gives the new version's digest. fromDigest gives the old version's (it
// may wait for it). Fails, naming the file, when either file changed since it was read or changes
// while it is encoded.
EncodedStep EncodeStep(const std::string& targetName, const VersionFile& from,
                       const VersionFile& to,
                       const std::function<std::optional<Digest>()>& fromDigest,
                       const PayloadForm& form, ProgressCounter* progress = nullptr);

// A step that carries the new version whole: from absent (the file is created) or, as a repair,
// from any version that no other record of the target names. Proven like every step.
enum class WholeVersion { kCreation, kRepair };
EncodedStep EncodeWholeVersion(const std::string& targetName, const VersionFile& to,
                               WholeVersion whole, const PayloadForm& form,
                               ProgressCounter* progress = nullptr);
// The work that the encoding of a step adds to its progress counter, known before it starts: a
// delta indexes the old version, matches the new one and compares its replay with it; a whole
// version is only compared. Compression adds its input when it starts.
std::uint64_t PlannedStepWork(const VersionFile* from, const VersionFile& to);
// A step that removes the file at the version `from` (its digest from fromDigest).
EncodedStep EncodeRemoval(const std::string& targetName, const VersionFile& from,
                          const std::function<std::optional<Digest>()>& fromDigest);

// The private memory the encoder may use for a step whose old version has this size (its index).
std::uint64_t EncoderMemoryFor(std::uint64_t fromSize);

// Runs encode(0) .. encode(count - 1) on up to `threads` workers, a bounded way ahead of the
// consumer, and with at most `memoryBudget` bytes of encoder memory (memoryOf) in flight; a step
// that alone needs more runs when no other does.
class StepQueue {
  public:
    StepQueue(std::size_t count, unsigned threads, std::function<EncodedStep(std::size_t)> encode,
              OrderedWork::MemoryOf memoryOf, std::uint64_t memoryBudget);
    ~StepQueue();  // stops the workers after the step each has in hand
    StepQueue(const StepQueue&) = delete;
    StepQueue& operator=(const StepQueue&) = delete;

    // Waits for step `index` (taken in order, from 0) and hands it over; calls `waiting` a few
    // times a second meanwhile.
    EncodedStep Take(std::size_t index, const std::function<void()>& waiting = {});

  private:
    std::function<EncodedStep(std::size_t)> encode_;
    std::vector<EncodedStep> results_;  // each written by its worker before the step is finished
    OrderedWork work_;
};

}  // namespace kestrane
