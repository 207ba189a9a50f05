#pragma once
// Approximate copies from exact ones. The exact encoder finds where the new version copies the
// old; when code moved and the addresses inside it changed by a little, those copies are short
// pieces on one diagonal (old position minus new position) with a few changed bytes between them.
// Here pieces on one diagonal become one copy whose changed bytes are stored as differences
// (mostly zeros, which compress to almost nothing), and each copy is extended into the literals
// around it while enough bytes still match.
#include <cstddef>
#include <optional>
#include <vector>

#include "format/write/approx_payload.h"

namespace kestrane {

// The approximate-copy payload that rebuilds `to` from `from`, made from the exact payload that
// EncodeDelta gave for the same pair (its names, sources and digests are kept). A copy continues
// across bytes on its diagonal where at most bridgePercent of them differ: 50 suits most code;
// 100 (always, within the bridge's reach) suits code whose addresses all moved, whose many
// differing bytes repeat the same few differences.
ApproxPayload ApproximateCopies(const DeltaPayload& exact, const unsigned char* from,
                                std::size_t fromSize, const unsigned char* to, std::size_t toSize,
                                unsigned bridgePercent = 50);

// The same payload with the copies that do not pay for themselves gone: short copies taken from
// far elsewhere in the old version become part of the copy before them, where its diagonal
// matches them nearly as well, or literals.
ApproxPayload WithPayingCopies(const ApproxPayload& approx, const unsigned char* from,
                               std::size_t fromSize, const unsigned char* to, std::size_t toSize);

// Appends copies and literals to an approximate payload, in the new version's order: the one place
// that turns old positions into offset steps and opens a payload that starts with literals.
class ApproxAppender {
  public:
    explicit ApproxAppender(ApproxPayload& out) : out_(out) {}
    // length bytes of the old version at oldStart, with their differences.
    void Copy(std::uint64_t oldStart, const unsigned char* differences, std::uint32_t length);
    // length bytes of `from` at oldStart for the bytes of `to` at newStart: the differences
    // between them.
    void Copy(std::uint64_t oldStart, std::uint64_t newStart, std::uint32_t length,
              const unsigned char* from, const unsigned char* to);
    void Literals(const unsigned char* bytes, std::uint64_t length);

  private:
    ApproxPayload& out_;
    std::int64_t oldEnd_ = 0;  // the old position after the last copy
};

// Where a copy reads and writes, as the updater finds them from the columns.
struct PlacedCopy {
    std::uint64_t old = 0, produced = 0;
};
// The payload's copies laid out so, and their map; false when they are too many to map.
bool PlaceCopies(const ApproxPayload& payload, std::vector<PlacedCopy>& placed, CopyMap& map);

// The same payload with the references its copies carry predicted (format/read/
// reference_prediction.h): the differences become those to the predictions. The layout's scan
// ranges are cut to the blocks where prediction helps, or kept as given. Copies that still differ
// from their prediction too often become literals, where references anchor other copies when the
// new version is given (tools/anchored_copies.h). None when the copies are too many to map, or
// prediction helps nowhere.
enum class ScanRanges { kWhereHelpful, kAsGiven };
struct NewVersion {
    const unsigned char* bytes;
    std::size_t size;
    const std::vector<ScanRange>& scans;  // where it holds references
};
std::optional<ApproxPayload> PredictReferences(const ApproxPayload& payload,
                                               const ImageLayout& layout, const unsigned char* from,
                                               std::size_t fromSize,
                                               ScanRanges ranges = ScanRanges::kWhereHelpful,
                                               const NewVersion* to = nullptr);

}  // namespace kestrane
