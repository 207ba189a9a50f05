#include "tools/step_encoder.h"
#include "format/write/payload_writer.h"

#include <algorithm>
#include <filesystem>
#include <future>

#include "platform/publisher_io.h"
#include "tools/anchored_copies.h"
#include "tools/approx_encoder.h"
#include "tools/delta_encoder.h"
#include "tools/image_layout.h"
#include "tools/step_proof.h"

namespace kestrane {
namespace {

// Whether the file still has the size and time it had when the folders were read.
bool LooksUnchanged(const VersionFile& file) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(file.path, ec);
    const FILETIME now = LastWriteTimeOf(file.path);
    return !ec && size == file.size && now.dwLowDateTime == file.lastWriteTime.dwLowDateTime &&
           now.dwHighDateTime == file.lastWriteTime.dwHighDateTime;
}

EncodedStep Changed(const VersionFile& file) {
    return {{}, {}, "'" + Utf8OfPath(file.path) + "' changed while patchbuild read it"};
}

EncodedStep DoesNotRebuild(const VersionFile& file) {
    return {{},
            {},
            "the step for '" + Utf8OfPath(file.path) +
                "' does not rebuild it (patchbuild fault, or the file changed while patchbuild "
                "read it)"};
}

// Candidates whose quick estimate is within this share of the best one's are all compressed in
// earnest, and the smallest kept: the estimates rank clear cases, not close calls.
constexpr std::uint64_t kCloseCallPercent = 3;
// Below this size every candidate is: the estimates of a few hundred bytes are off by more than
// the close-call share, and compressing them all costs next to nothing.
constexpr std::uint64_t kAllCandidatesBelow = 64u << 10;

bool StoreApprox(const DeltaPayload& delta, const VersionFile& to, EncodedStep& step,
                 ProgressCounter* progress, const unsigned char* from, std::size_t fromSize,
                 const unsigned char* toBytes);

// The payload's bytes in the archive's form. A payload that compression would make larger (new
// data that is already compressed) is stored plain: each payload says its own form. In the
// approximate-copy form the exact payload is stored as LZMA where that is smaller (data whose
// copies need no differences), and always where there is no old version to copy from.
bool Store(const DeltaPayload& delta, const PayloadForm& form, const VersionFile& to,
           EncodedStep& step, ProgressCounter* progress, const unsigned char* from = nullptr,
           std::size_t fromSize = 0, const unsigned char* toBytes = nullptr) {
    if (form.layout == PayloadLayout::kApproxCopies) {
        if (toBytes == nullptr) return Store(delta, kLzmaForm, to, step, progress);
        return StoreApprox(delta, to, step, progress, from, fromSize, toBytes);
    }
    if (!EncodeDeltaPayload(delta, form, step.payload, progress)) {
        step.error = "cannot compress the step for '" + Utf8OfPath(to.path) + "'";
        return false;
    }
    if (form.codec != SegmentCodec::kNone) {
        Bytes plain = EncodeDeltaPayload(delta);
        if (plain.size() <= step.payload.size()) step.payload = std::move(plain);
    }
    return true;
}

// Three candidates: the exact payload in the LZMA form, and the approximate one under each rule of
// continuing copies (which gives the smaller payload depends on the program: on the bench's pairs
// either wins by up to 20%); for program images, the smaller approximate one with predicted
// references too, which is a candidate like the others, so that it never makes a step larger. Each
// is sized quickly; the best, and any close to it, are compressed in earnest, which is most of the
// time of a step.
bool StoreApprox(const DeltaPayload& delta, const VersionFile& to, EncodedStep& step,
                 ProgressCounter* progress, const unsigned char* from, std::size_t fromSize,
                 const unsigned char* toBytes) {
    std::vector<ApproxPayload> approx;
    std::vector<std::uint64_t> estimates{QuickLzmaPayloadSize(delta)};
    // Program images: the layout that predicting their references takes.
    const std::optional<ImageLayout> layout =
        ImageLayoutOf(from, fromSize, toBytes, delta.toLength);
    const std::vector<ScanRange> newScans =
        layout ? ImageScansOf(toBytes, delta.toLength) : std::vector<ScanRange>{};
    for (unsigned bridgePercent : {50u, 100u}) {
        ApproxPayload all =
            ApproximateCopies(delta, from, fromSize, toBytes, delta.toLength, bridgePercent);
        ApproxPayload paying = WithPayingCopies(all, from, fromSize, toBytes, delta.toLength);
        const std::uint64_t allSize = QuickApproxPayloadSize(all);
        const std::uint64_t payingSize = QuickApproxPayloadSize(paying);
        approx.push_back(payingSize <= allSize ? std::move(paying) : std::move(all));
        estimates.push_back(std::min(allSize, payingSize));
    }
    // The references are predicted in the smaller of the two: prediction takes most of a
    // program's step, and on the bench's pairs it never reversed their order.
    if (layout) {
        const std::size_t smaller = estimates[1] <= estimates[2] ? 0 : 1;
        const NewVersion now{toBytes, delta.toLength, newScans};
        std::optional<ApproxPayload> predicted =
            PredictReferences(AnchorCopies(approx[smaller], *layout, newScans, from, fromSize,
                                           toBytes, delta.toLength),
                              *layout, from, fromSize, ScanRanges::kWhereHelpful, &now);
        if (predicted) {
            approx.push_back(std::move(*predicted));
            estimates.push_back(QuickApproxPayloadSize(approx.back()));
        }
    }
    const std::uint64_t best = *std::min_element(estimates.begin(), estimates.end());
    auto compress = [&](std::size_t i) {
        EncodedStep candidate;
        if (i == 0) {
            Store(delta, kLzmaForm, to, candidate, progress);
        } else if (!EncodeApproxPayload(approx[i - 1], candidate.payload, progress)) {
            candidate.error = "cannot compress the step for '" + Utf8OfPath(to.path) + "'";
        }
        return candidate;
    };
    // A close call's candidates are compressed side by side; the smallest wins whatever the order
    // they finish in.
    std::vector<std::future<EncodedStep>> chosen;
    for (std::size_t i = 0; i < estimates.size(); ++i) {
        if (best < kAllCandidatesBelow || estimates[i] * 100 <= best * (100 + kCloseCallPercent))
            chosen.push_back(std::async(std::launch::async, compress, i));
    }
    bool stored = false;
    for (std::future<EncodedStep>& future : chosen) {
        EncodedStep candidate = future.get();
        if (!candidate.error.empty()) {
            step.error = candidate.error;
        } else if (!stored || candidate.payload.size() < step.payload.size()) {
            step.payload = std::move(candidate.payload);
            stored = true;
        }
    }
    return step.error.empty();
}

}  // namespace

EncodedStep EncodeStep(const std::string& targetName, const VersionFile& from,
                       const VersionFile& to,
                       const std::function<std::optional<Digest>()>& fromDigest,
                       const PayloadForm& form, ProgressCounter* progress) {
    if (!LooksUnchanged(from)) return Changed(from);
    if (!LooksUnchanged(to)) return Changed(to);
    // Mapped for this step only, and unmapped when it is encoded.
    const auto fromBytes = from.content->Map();
    if (fromBytes == nullptr) return Changed(from);
    const auto toBytes = to.content->Map();
    if (toBytes == nullptr) return Changed(to);
    DeltaPayload delta = EncodeDelta(targetName, fromBytes->data(), fromBytes->size(), {},
                                     toBytes->data(), toBytes->size(), {}, {}, progress);
    EncodedStep step;
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, toBytes->data(), toBytes->size());
    Md5Final(step.toDigest.data(), &context);
    delta.toDigest = step.toDigest;
    const std::optional<Digest> fromVersionDigest = fromDigest();
    if (!fromVersionDigest) return Changed(from);
    delta.sources[1].digest = *fromVersionDigest;
    if (!Store(delta, form, to, step, progress, fromBytes->data(), fromBytes->size(),
               toBytes->data()))
        return step;
    // Every step is proven before the archive is written: the payload's bytes, applied by the
    // updater's own reader and interpreter to the old version as read, give the new version as the
    // file holds it now, with the digest recorded. A file that changes meanwhile fails the proof.
    const bool proven = ProvePayload(step.payload, fromBytes->data(), fromBytes->size(),
                                     toBytes->data(), toBytes->size(), progress);
    if (!LooksUnchanged(from)) return Changed(from);
    if (!LooksUnchanged(to)) return Changed(to);
    // Neither file looks changed: the payload itself is wrong. Nothing is written.
    if (!proven) return DoesNotRebuild(to);
    return step;
}

EncodedStep EncodeWholeVersion(const std::string& targetName, const VersionFile& to,
                               WholeVersion whole, const PayloadForm& form,
                               ProgressCounter* progress) {
    if (!LooksUnchanged(to)) return Changed(to);
    const auto toBytes = to.content->Map();
    if (toBytes == nullptr) return Changed(to);
    EncodedStep step;
    step.toDigest = Md5Of(toBytes->data(), toBytes->size());
    const auto length = static_cast<std::uint32_t>(toBytes->size());
    const DeltaPayload delta =
        whole == WholeVersion::kRepair
            ? MakeRepairPayload(targetName, toBytes->data(), length, step.toDigest)
            : MakeCreationPayload(targetName, toBytes->data(), length, step.toDigest);
    if (!Store(delta, form, to, step, progress)) return step;
    const bool proven =
        ProvePayload(step.payload, nullptr, 0, toBytes->data(), toBytes->size(), progress);
    if (!LooksUnchanged(to)) return Changed(to);
    if (!proven) return DoesNotRebuild(to);
    return step;
}

EncodedStep EncodeRemoval(const std::string& targetName, const VersionFile& from,
                          const std::function<std::optional<Digest>()>& fromDigest) {
    const std::optional<Digest> digest = fromDigest();
    if (!digest) return Changed(from);
    EncodedStep step;
    step.toDigest = kAbsentDigest;
    step.payload = EncodeDeltaPayload(
        MakeRemovalPayload(targetName, *digest, static_cast<std::uint32_t>(from.size)));
    if (!ProveRemoval(step.payload, *digest)) return DoesNotRebuild(from);
    return step;
}

std::uint64_t PlannedStepWork(const VersionFile* from, const VersionFile& to) {
    return (from != nullptr ? from->size + to.size : 0) + to.size;
}

std::uint64_t EncoderMemoryFor(std::uint64_t fromSize) {
    // The index: 2.4 bytes per byte of the old version, at most 192 MiB (see EncodeDelta).
    return std::min<std::uint64_t>(fromSize * 12 / 5, std::uint64_t{192} << 20);
}

StepQueue::StepQueue(std::size_t count, unsigned threads,
                     std::function<EncodedStep(std::size_t)> encode, OrderedWork::MemoryOf memoryOf,
                     std::uint64_t memoryBudget)
    : encode_(std::move(encode)),
      results_(count),
      work_(count, std::size_t{std::max(threads, 1u)} * 2, std::move(memoryOf), memoryBudget) {
    work_.Start(std::max(threads, 1u), [this] {
        for (std::size_t index; work_.Claim(index, OrderedWork::IfNoneReady::kWait);) {
            results_[index] = encode_(index);
            work_.Finish(index);
        }
    });
}

StepQueue::~StepQueue() = default;

EncodedStep StepQueue::Take(std::size_t index, const std::function<void()>& waiting) {
    work_.Take(index, waiting);
    EncodedStep result = std::move(results_[index]);
    results_[index] = {};
    return result;
}

}  // namespace kestrane
