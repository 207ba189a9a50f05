/*
 * Looks for long copies from the old version hidden inside the literal runs of an approximate
 * payload, and rebuilds the payload with them. Anchoring first places the payload's copies and
 * reads the old relocations, so references can be predicted. It then indexes each neighbouring
 * pair of old references by their predicted targets and distance. Matching pairs of new references
 * inside long literal runs become anchors, and each anchor is grown along its diagonal into a
 * checked copy. AnchorCopies calls these steps in that order and returns the payload unchanged
 * when the mapping fails or no copy is found.
 */
#include "tools/anchored_copies.h"

#include <algorithm>
#include <unordered_map>

#include "tools/approx_encoder.h"

namespace kestrane {
namespace {

// A copy is looked for this far around its anchor, and kept when it is this long and at most one
// byte in kMostMismatched differs once predicted.
constexpr std::uint64_t kReach = 4096;
constexpr std::uint64_t kShortest = 24;
constexpr std::uint64_t kMostMismatched = 4;
// Growing a copy from its anchor: a differing byte costs this many matching ones, and the copy
// stops growing once it is this far below its best.
constexpr std::int64_t kMismatchCost = 2;
constexpr std::int64_t kGiveUp = 32;

struct Anchored {
    std::uint64_t start, end;  // in the new version
    std::int64_t diagonal;     // old position minus new position
};

struct Found {
    std::uint64_t at;
    std::uint64_t target;  // the new target address (old references: as predicted)
};

// A key collision only wastes a call to Grow, because Grow compares the actual bytes before a copy
// is kept.
std::uint64_t KeyOf(const Found& first, const Found& second) {
    std::uint64_t key = first.target * 0x9E3779B97F4A7C15ull;
    key ^= (second.target + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    key ^= (second.at - first.at) * 0x165667B19E3779F9ull;
    return key ^ (key >> 29);
}

class Anchoring {
  public:
    Anchoring(const ApproxPayload& approx, const ImageLayout& layout, const unsigned char* from,
              std::size_t fromSize, const unsigned char* to, std::size_t toSize)
        : approx_(approx),
          layout_(layout),
          from_(from),
          fromSize_(fromSize),
          to_(to),
          toSize_(toSize),
          source_(from, fromSize) {
        // When placing the copies or reading the old relocations fails, AnchorCopies stops before
        // any lookup.
        mapped_ = PlaceCopies(approx, placed_, map_) && oldRelocations_.ReadOld(layout, source_);
        predictor_ = std::make_unique<ReferencePredictor>(layout_, map_, oldRelocations_.Listed());
    }

    // Pairs of references of the old version, by their predicted targets and distance.
    void IndexOld() {
        const ReferenceFinder finder(layout_.machine, layout_.oldRegions, layout_.oldBase,
                                     oldRelocations_.Listed());
        std::vector<Found> found;
        finder.FindAll(layout_.scans, from_, fromSize_, [&](const Reference& reference) {
            std::uint64_t target;
            if (predictor_->PredictTarget(reference.target, target))
                found.push_back({reference.at, target});
        });
        // try_emplace keeps the earliest old position of a key, so a repeated pair anchors to its
        // first occurrence.
        for (std::size_t i = 0; i + 1 < found.size(); ++i)
            index_.try_emplace(KeyOf(found[i], found[i + 1]), found[i].at);
    }

    void FindInLiterals(const std::vector<ScanRange>& newScans) {
        MemoryBytes now(to_, toSize_);
        Relocations relocations;
        if (!relocations.Read(layout_.machine, layout_.newRegions, layout_.newBase, newScans, now))
            return;
        const ReferenceFinder finder(layout_.machine, layout_.newRegions, layout_.newBase,
                                     relocations.Listed());
        std::vector<Found> found;
        finder.FindAll(newScans, to_, toSize_, [&](const Reference& reference) {
            found.push_back({reference.at, reference.target});
        });
        for (std::size_t i = 0; i < approx_.copies.size(); ++i) {
            const ApproxCopy& copy = approx_.copies[i];
            // The literal run of copy i begins right after the bytes that copy produces.
            const std::uint64_t start = placed_[i].produced + copy.copyLength;
            if (copy.literalLength >= kShortest) FindIn(found, start, start + copy.literalLength);
        }
    }

    ApproxPayload Rebuilt() const {
        ApproxPayload out = approx_;
        out.copies.clear();
        out.differences.clear();
        out.literals.clear();
        ApproxAppender append(out);
        auto next = anchored_.begin();
        for (std::size_t i = 0; i < approx_.copies.size(); ++i) {
            const ApproxCopy& original = approx_.copies[i];
            append.Copy(placed_[i].old, placed_[i].produced, original.copyLength, from_, to_);
            std::uint64_t at = placed_[i].produced + original.copyLength;
            const std::uint64_t end = at + original.literalLength;
            // Grow keeps every anchored copy inside the run it was found in, so the copies that
            // start before this run's end split it into literals and copies.
            for (; next != anchored_.end() && next->start < end; ++next) {
                append.Literals(to_ + at, next->start - at);
                append.Copy(static_cast<std::uint64_t>(static_cast<std::int64_t>(next->start) +
                                                       next->diagonal),
                            next->start, static_cast<std::uint32_t>(next->end - next->start), from_,
                            to_);
                at = next->end;
            }
            append.Literals(to_ + at, end - at);
        }
        return out;
    }

    bool mapped() const { return mapped_; }
    bool found() const { return !anchored_.empty(); }

  private:
    void FindIn(const std::vector<Found>& found, std::uint64_t start, std::uint64_t end) {
        // lower_bound needs found to be ordered by position.
        auto i = std::lower_bound(found.begin(), found.end(), start,
                                  [](const Found& f, std::uint64_t at) { return f.at < at; });
        // Pairs are tried only while the second reference's four bytes from its position end
        // inside the run.
        while (i != found.end() && i + 1 != found.end() && (i + 1)->at + 4 <= end) {
            const auto old = index_.find(KeyOf(*i, *(i + 1)));
            Anchored copy;
            if (old != index_.end() && Grow(old->second, i->at, start, end, copy)) {
                anchored_.push_back(copy);
                // Advancing start past the copy, and skipping the references it covers, keeps
                // anchored copies from overlapping and keeps anchored_ in new order.
                start = copy.end;  // the next one starts after it
                ++i;
                while (i != found.end() && i->at < copy.end) ++i;
            } else {
                ++i;
            }
        }
    }

    // The copy on the anchor's diagonal that grows from it inside [start, end), when it is long
    // enough and its old bytes, predicted, match enough of the new ones.
    bool Grow(std::uint64_t oldAt, std::uint64_t at, std::uint64_t start, std::uint64_t end,
              Anchored& copy) {
        const std::int64_t diagonal =
            static_cast<std::int64_t>(oldAt) - static_cast<std::int64_t>(at);
        // The at > kReach test keeps the unsigned subtraction from wrapping.
        std::uint64_t low = std::max(start, at > kReach ? at - kReach : 0);
        std::uint64_t high = std::min(end, at + kReach);
        // Inside the old version too.
        if (diagonal < 0) low = std::max(low, static_cast<std::uint64_t>(-diagonal));
        high = std::min<std::uint64_t>(
            high, static_cast<std::uint64_t>(static_cast<std::int64_t>(fromSize_) - diagonal));
        if (at < low || at >= high) return false;
        const std::uint64_t oldLow =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(low) + diagonal);
        // predicted_ starts as the old bytes of the window. The predictor is told the copy lands
        // at low before it fills them in, and a failed prediction drops the anchor.
        predicted_.assign(from_ + oldLow, from_ + oldLow + (high - low));
        predictor_->BeginCopy(oldLow, high - low, low);
        if (!predictor_->Predict(source_, oldLow, predicted_.data(),
                                 static_cast<std::uint32_t>(high - low)))
            return false;
        auto matches = [&](std::uint64_t n) { return predicted_[n - low] == to_[n]; };
        std::int64_t score = 0, best = 0;
        copy.end = at;
        // A match adds 1 and a mismatch subtracts 2, and the end stays after the best score. For
        // example, 30 matches then 17 mismatches reach -4, below 30 - 32, so growth stops with the
        // end at at + 30.
        for (std::uint64_t n = at; n < high && score >= best - kGiveUp; ++n) {
            score += matches(n) ? 1 : -kMismatchCost;
            if (score > best) {
                best = score;
                copy.end = n + 1;
            }
        }
        score = best = 0;
        copy.start = at;
        // The same scoring runs backwards from at, and the start moves down only when the score
        // improves.
        for (std::uint64_t n = at; n-- > low && score >= best - kGiveUp;) {
            score += matches(n) ? 1 : -kMismatchCost;
            if (score > best) {
                best = score;
                copy.start = n;
            }
        }
        copy.diagonal = diagonal;
        std::uint64_t mismatched = 0;
        for (std::uint64_t n = copy.start; n < copy.end; ++n) mismatched += !matches(n);
        const std::uint64_t length = copy.end - copy.start;
        // For example, a 40-byte copy with 10 differing bytes is kept (40 <= 40), and one with 11
        // is not.
        return length >= kShortest && mismatched * kMostMismatched <= length;
    }

    const ApproxPayload& approx_;
    const ImageLayout& layout_;
    const unsigned char* from_;
    std::size_t fromSize_;
    const unsigned char* to_;
    std::size_t toSize_;
    MemoryBytes source_;
    Relocations oldRelocations_;
    // One entry for each copy of approx_, in the same order, holding where it reads in the old
    // version and where it produces in the new one.
    std::vector<PlacedCopy> placed_;
    CopyMap map_;
    bool mapped_ = true;
    std::unique_ptr<ReferencePredictor> predictor_;
    std::unordered_map<std::uint64_t, std::uint64_t> index_;
    std::vector<Anchored> anchored_;  // in new order
    // A reused buffer for the predicted old window of the current anchor.
    Bytes predicted_;
};

}  // namespace

ApproxPayload AnchorCopies(const ApproxPayload& approx, const ImageLayout& layout,
                           const std::vector<ScanRange>& newScans, const unsigned char* from,
                           std::size_t fromSize, const unsigned char* to, std::size_t toSize) {
    Anchoring anchoring(approx, layout, from, fromSize, to, toSize);
    // Without a mapping, references cannot be predicted, so the payload is returned as it came.
    if (!anchoring.mapped()) return approx;
    anchoring.IndexOld();
    anchoring.FindInLiterals(newScans);
    return anchoring.found() ? anchoring.Rebuilt() : approx;
}

}  // namespace kestrane
