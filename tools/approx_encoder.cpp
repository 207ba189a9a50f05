#include "tools/approx_encoder.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "tools/anchored_copies.h"

namespace kestrane {
namespace {

// The new bytes a copy may continue across to the next piece on its diagonal.
constexpr std::uint64_t kMaxBridge = 4096;
// A copy on another diagonal this short may lie inside a bridge: moved code often holds exact
// matches elsewhere that are worth less than continuing the copy around them. (Measured on the
// bench's library pairs: 32 gave 16% larger payloads than 512; beyond 512 nothing changes.)
constexpr std::uint64_t kShortPiece = 512;
// A new diagonal is taken only where its exact copy beats the current diagonal's matches over the
// same bytes by more than this.
constexpr std::uint64_t kSwitchMargin = 4;

struct Piece {
    std::uint64_t start = 0, end = 0;  // in the new version
    std::int64_t diagonal = 0;         // old position minus new position
};

class Builder {
  public:
    Builder(const unsigned char* from, std::size_t fromSize, const unsigned char* to,
            unsigned bridgePercent, ApproxPayload& out)
        : from_(from), fromSize_(fromSize), to_(to), bridgePercent_(bridgePercent), out_(out) {}

    // Whether position n of the new version has an old byte on the diagonal.
    bool OnOld(std::uint64_t n, std::int64_t diagonal) const {
        const std::int64_t old = static_cast<std::int64_t>(n) + diagonal;
        return old >= 0 && static_cast<std::uint64_t>(old) < fromSize_;
    }
    bool Matches(std::uint64_t n, std::int64_t diagonal) const {
        return from_[static_cast<std::uint64_t>(static_cast<std::int64_t>(n) + diagonal)] == to_[n];
    }

    // Whether a copy on the diagonal may continue across [a, b): every byte has an old byte, and
    // at most bridgePercent of them differ.
    bool Bridgeable(std::uint64_t a, std::uint64_t b, std::int64_t diagonal) const {
        if (b < a || b - a > kMaxBridge) return false;
        if (a == b) return true;
        if (!OnOld(a, diagonal) || !OnOld(b - 1, diagonal)) return false;
        std::uint64_t differ = 0;
        for (std::uint64_t n = a; n < b; ++n) differ += Matches(n, diagonal) ? 0 : 1;
        return differ * 100 <= std::uint64_t{bridgePercent_} * (b - a);
    }

    // Matching bytes of [a, b) on the diagonal; 0 when a byte has no old byte there.
    std::uint64_t MatchesOver(std::uint64_t a, std::uint64_t b, std::int64_t diagonal) const {
        if (a >= b || !OnOld(a, diagonal) || !OnOld(b - 1, diagonal)) return 0;
        std::uint64_t same = 0;
        for (std::uint64_t n = a; n < b; ++n) same += Matches(n, diagonal) ? 1 : 0;
        return same;
    }

    // How far a copy ending at `start` on the diagonal is best continued towards limit: the length
    // where matching bytes most outnumber differing ones.
    std::uint64_t Forward(std::uint64_t start, std::uint64_t limit, std::int64_t diagonal) const {
        std::int64_t score = 0, best = 0;
        std::uint64_t bestLength = 0;
        for (std::uint64_t n = start; n < limit && OnOld(n, diagonal); ++n) {
            score += Matches(n, diagonal) ? 1 : -1;
            if (score > best) {
                best = score;
                bestLength = n + 1 - start;
            }
        }
        return bestLength;
    }
    // The same backwards from a copy starting at `start`, down to limit.
    std::uint64_t Backward(std::uint64_t limit, std::uint64_t start, std::int64_t diagonal) const {
        std::int64_t score = 0, best = 0;
        std::uint64_t bestLength = 0;
        for (std::uint64_t n = start; n > limit && OnOld(n - 1, diagonal); --n) {
            score += Matches(n - 1, diagonal) ? 1 : -1;
            if (score > best) {
                best = score;
                bestLength = start - (n - 1);
            }
        }
        return bestLength;
    }

    void Copy(const Piece& piece) {
        const std::int64_t oldStart = static_cast<std::int64_t>(piece.start) + piece.diagonal;
        out_.Copy(static_cast<std::uint64_t>(oldStart), piece.start,
                  static_cast<std::uint32_t>(piece.end - piece.start), from_, to_);
        written_ = piece.end;
    }
    void Literals(std::uint64_t end) {
        if (end <= written_) return;
        out_.Literals(to_ + written_, end - written_);
        written_ = end;
    }
    std::uint64_t written() const { return written_; }

  private:
    const unsigned char* from_;
    std::size_t fromSize_;
    const unsigned char* to_;
    unsigned bridgePercent_;
    ApproxAppender out_;
    std::uint64_t written_ = 0;
};

// A copy this short that leaves the diagonal of the copy before it is a fragment (a string or a
// table entry found elsewhere in the old version): its columns (its length, the literals' length,
// a long offset step there and another back for the copy after it) cost more than its bytes do as
// literals. (Measured on the bench's program pairs: a quarter gave smaller payloads than a half or
// three quarters; with references predicted, 96 gave 1.2% less than 32 in total, and as much as
// 48 to 128; one pair of fourteen grew by 4%.)
constexpr std::uint64_t kFragment = 96;
constexpr unsigned kAbsorbPercent = 25;
// A fragment this close in the old version to the end of the copy before it costs a short step
// only: it is kept (code reordered within a function).
constexpr std::uint64_t kNearFragment = 4096;

// The exact payload's copies of source 1, in new-version order.
std::vector<Piece> CopiesOf(const DeltaPayload& exact) {
    std::vector<Piece> pieces;
    std::uint64_t position = 0;
    for (const DeltaInstruction& instruction : exact.instructions) {
        if (instruction.sourceIndex == 1 && instruction.length > 0) {
            pieces.push_back({position, position + instruction.length,
                              static_cast<std::int64_t>(instruction.offset) -
                                  static_cast<std::int64_t>(position)});
        }
        position += instruction.length;
    }
    return pieces;
}

// Where each copy of a payload reads and writes, as the updater finds them from the columns.
std::vector<PlacedCopy> PlacementsOf(const ApproxPayload& payload) {
    std::vector<PlacedCopy> placed;
    std::uint64_t old = 0, produced = 0;
    for (const ApproxCopy& copy : payload.copies) {
        old = static_cast<std::uint64_t>(static_cast<std::int64_t>(old) + copy.offsetStep);
        placed.push_back({old, produced});
        old += copy.copyLength;
        produced += std::uint64_t{copy.copyLength} + copy.literalLength;
    }
    return placed;
}

// An approximate payload's copies, in new-version order.
std::vector<Piece> CopiesOf(const ApproxPayload& approx) {
    std::vector<Piece> pieces;
    const std::vector<PlacedCopy> placed = PlacementsOf(approx);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const std::uint32_t length = approx.copies[i].copyLength;
        if (length > 0) {
            pieces.push_back({placed[i].produced, placed[i].produced + length,
                              static_cast<std::int64_t>(placed[i].old) -
                                  static_cast<std::int64_t>(placed[i].produced)});
        }
    }
    return pieces;
}

}  // namespace

void ApproxAppender::Copy(std::uint64_t oldStart, const unsigned char* differences,
                          std::uint32_t length) {
    out_.copies.push_back({static_cast<std::int64_t>(oldStart) - oldEnd_, length, 0});
    out_.differences.insert(out_.differences.end(), differences, differences + length);
    oldEnd_ = static_cast<std::int64_t>(oldStart + length);
}

void ApproxAppender::Copy(std::uint64_t oldStart, std::uint64_t newStart, std::uint32_t length,
                          const unsigned char* from, const unsigned char* to) {
    out_.copies.push_back({static_cast<std::int64_t>(oldStart) - oldEnd_, length, 0});
    for (std::uint32_t i = 0; i < length; ++i)
        out_.differences.push_back(
            static_cast<unsigned char>(to[newStart + i] - from[oldStart + i]));
    oldEnd_ = static_cast<std::int64_t>(oldStart + length);
}

void ApproxAppender::Literals(const unsigned char* bytes, std::uint64_t length) {
    if (length == 0) return;
    if (out_.copies.empty()) out_.copies.push_back({});  // a first copy of nothing
    out_.copies.back().literalLength += static_cast<std::uint32_t>(length);
    out_.literals.insert(out_.literals.end(), bytes, bytes + length);
}

bool PlaceCopies(const ApproxPayload& payload, std::vector<PlacedCopy>& placed, CopyMap& map) {
    placed = PlacementsOf(payload);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (!map.Add(placed[i].old, placed[i].produced, payload.copies[i].copyLength)) return false;
    }
    map.Seal();
    return true;
}

ApproxPayload ApproximateCopies(const DeltaPayload& exact, const unsigned char* from,
                                std::size_t fromSize, const unsigned char* to, std::size_t toSize,
                                unsigned bridgePercent) {
    ApproxPayload out;
    static_cast<PayloadFields&>(out) = exact;
    Builder builder(from, fromSize, to, bridgePercent, out);
    const std::vector<Piece> pieces = CopiesOf(exact);
    bool have = false;
    Piece current;
    auto close = [&](std::uint64_t limit) {
        current.end += builder.Forward(current.end, limit, current.diagonal);
        builder.Copy(current);
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece piece = pieces[i];
        if (have) {
            if (piece.diagonal == current.diagonal &&
                builder.Bridgeable(current.end, piece.start, current.diagonal)) {
                current.end = piece.end;
                continue;
            }
            // An exact copy elsewhere that the current diagonal nearly matches too (all but a few
            // bytes) is not worth a new copy: the current one continues through it.
            if (piece.end - current.end <= kMaxBridge &&
                builder.Bridgeable(current.end, piece.start, current.diagonal) &&
                piece.end - piece.start <=
                    builder.MatchesOver(piece.start, piece.end, current.diagonal) + kSwitchMargin) {
                current.end = piece.end;
                continue;
            }
            // A short copy elsewhere, with the current diagonal taken up again soon after, is
            // left inside the bridge.
            if (piece.end - piece.start < kShortPiece) {
                bool resumed = false;
                for (std::size_t j = i + 1; j < pieces.size(); ++j) {
                    if (pieces[j].start - current.end > kMaxBridge) break;
                    if (pieces[j].diagonal == current.diagonal) {
                        resumed =
                            builder.Bridgeable(current.end, pieces[j].start, current.diagonal);
                        break;
                    }
                }
                if (resumed) continue;
            }
            close(piece.start);
        }
        piece.start -= builder.Backward(builder.written(), piece.start, piece.diagonal);
        builder.Literals(piece.start);
        current = piece;
        have = true;
    }
    if (have) close(toSize);
    builder.Literals(toSize);
    return out;
}

ApproxPayload WithPayingCopies(const ApproxPayload& approx, const unsigned char* from,
                               std::size_t fromSize, const unsigned char* to, std::size_t toSize) {
    ApproxPayload out;
    static_cast<PayloadFields&>(out) = approx;
    Builder builder(from, fromSize, to, kAbsorbPercent, out);
    std::vector<Piece> kept;
    for (const Piece& copy : CopiesOf(approx)) {
        if (!kept.empty() && copy.diagonal != kept.back().diagonal &&
            copy.end - copy.start < kFragment) {
            Piece& before = kept.back();
            if (builder.Bridgeable(before.end, copy.end, before.diagonal)) {
                before.end = copy.end;
                continue;
            }
            const std::int64_t oldEnd = static_cast<std::int64_t>(before.end) + before.diagonal;
            const std::int64_t oldStart = static_cast<std::int64_t>(copy.start) + copy.diagonal;
            const std::uint64_t step = static_cast<std::uint64_t>(
                oldStart >= oldEnd ? oldStart - oldEnd : oldEnd - oldStart);
            if (step > kNearFragment) continue;  // its bytes become literals
        }
        if (!kept.empty() && copy.diagonal == kept.back().diagonal &&
            copy.start == kept.back().end) {
            kept.back().end = copy.end;
            continue;
        }
        kept.push_back(copy);
    }
    for (const Piece& piece : kept) {
        builder.Literals(piece.start);
        builder.Copy(piece);
    }
    builder.Literals(toSize);
    return out;
}

namespace {

// The scan ranges are chosen block by block, by what prediction did to their bytes.
constexpr std::uint32_t kScanBlock = 4u << 10;

// The old version as prediction reads it: its bytes, and the positions its relocation table lists
// (read once: every layout tried keeps the same table).
struct OldVersion {
    const unsigned char* bytes;
    std::size_t size;
    const std::vector<std::uint32_t>* relocations;
};

// The payload's differences made those to the predictions under layout; false when the old
// version cannot be read.
bool PredictedDifferences(const ApproxPayload& payload, const ImageLayout& layout,
                          const std::vector<PlacedCopy>& placed, const CopyMap& map,
                          const OldVersion& old, Bytes& differences) {
    differences = payload.differences;
    MemoryBytes source(old.bytes, old.size);
    ReferencePredictor predictor(layout, map, old.relocations);
    std::vector<unsigned char> bytes, rebuilt;
    std::size_t difference = 0;
    for (std::size_t i = 0; i < payload.copies.size(); ++i) {
        const std::uint32_t length = payload.copies[i].copyLength;
        const unsigned char* oldBytes = old.bytes + placed[i].old;
        bytes.assign(oldBytes, oldBytes + length);
        predictor.BeginCopy(placed[i].old, length, placed[i].produced);
        if (length > 0 && !predictor.Predict(source, placed[i].old, bytes.data(), length))
            return false;
        // new = old + difference = prediction + new difference
        rebuilt.resize(length);
        for (std::uint32_t k = 0; k < length; ++k, ++difference) {
            rebuilt[k] = static_cast<unsigned char>(oldBytes[k] + payload.differences[difference]);
            differences[difference] = static_cast<unsigned char>(rebuilt[k] - bytes[k]);
        }
        predictor.Learn(rebuilt.data(), placed[i].old, length);
    }
    return true;
}

// The payload in the form: the layout, the differences to the predictions, and the literals of
// new code with their branches absolute.
ApproxPayload WithPredictions(const ApproxPayload& payload, const ImageLayout& layout,
                              const std::vector<PlacedCopy>& placed, Bytes differences) {
    ApproxPayload predicted = payload;
    predicted.layout = layout;
    predicted.differences = std::move(differences);
    const LiteralBranches branches(*predicted.layout);
    std::size_t literal = 0;
    for (std::size_t i = 0; i < payload.copies.size(); ++i) {
        const std::uint32_t length = payload.copies[i].literalLength;
        branches.Absolute(placed[i].produced + payload.copies[i].copyLength,
                          predicted.literals.data() + literal, length);
        literal += length;
    }
    return predicted;
}

std::optional<ApproxPayload> Predicted(const ApproxPayload& payload, const ImageLayout& layout,
                                       const std::vector<PlacedCopy>& placed, const CopyMap& map,
                                       const OldVersion& old) {
    Bytes differences;
    if (!PredictedDifferences(payload, layout, placed, map, old, differences)) return std::nullopt;
    return WithPredictions(payload, layout, placed, std::move(differences));
}

// What predicting with one kind of scan over the whole old version did to each block of it: the
// differing bytes it zeroed less those it made differ.
std::vector<std::int64_t> BlockScores(const ApproxPayload& plain, const Bytes& predicted,
                                      const std::vector<PlacedCopy>& placed, std::size_t blocks) {
    std::vector<std::int64_t> score(blocks);
    std::size_t k = 0;
    for (std::size_t i = 0; i < plain.copies.size(); ++i) {
        for (std::uint32_t j = 0; j < plain.copies[i].copyLength; ++j, ++k) {
            const bool was = plain.differences[k] != 0, is = predicted[k] != 0;
            if (was != is) score[(placed[i].old + j) / kScanBlock] += was ? 1 : -1;
        }
    }
    return score;
}

// The layout's relocation table, if it has one.
std::optional<ScanRange> RelocationTableOf(const ImageLayout& layout) {
    for (const ScanRange& scan : layout.scans) {
        if (scan.kind == ScanKind::kRelocationTable) return scan;
    }
    return std::nullopt;
}

// The scans with the relocation table in its place: ranges over it are cut around it (two more
// ranges at most).
std::vector<ScanRange> AroundTable(const std::vector<ScanRange>& scans,
                                   const std::optional<ScanRange>& table) {
    if (!table) return scans;
    const std::uint64_t tableEnd = std::uint64_t{table->fileStart} + table->length;
    std::vector<ScanRange> out;
    bool placed = false;
    for (const ScanRange& scan : scans) {
        if (scan.kind == ScanKind::kRelocationTable) continue;
        const std::uint64_t end = std::uint64_t{scan.fileStart} + scan.length;
        if (scan.fileStart < table->fileStart)
            out.push_back({scan.kind, scan.fileStart,
                           static_cast<std::uint32_t>(
                               std::min<std::uint64_t>(end, table->fileStart) - scan.fileStart)});
        if (end > table->fileStart && !placed) {
            out.push_back(*table);
            placed = true;
        }
        if (end > tableEnd) {
            const std::uint64_t start = std::max<std::uint64_t>(scan.fileStart, tableEnd);
            out.push_back({scan.kind, static_cast<std::uint32_t>(start),
                           static_cast<std::uint32_t>(end - start)});
        }
    }
    if (!placed) out.push_back(*table);
    return out;
}

// Scan ranges from a choice made block by block: runs of one kind become one range; at most
// `most`, the most helpful kept.
template <typename Choose>
std::vector<ScanRange> RangesOf(std::size_t blocks, std::size_t fromSize, std::size_t most,
                                Choose choose) {
    struct Run {
        ScanRange scan;
        std::int64_t score;
    };
    std::vector<Run> runs;
    for (std::size_t block = 0; block < blocks; ++block) {
        ScanKind kind;
        std::int64_t score;
        if (!choose(block, kind, score)) continue;
        const std::uint64_t start = std::uint64_t{block} * kScanBlock;
        if (start >= fromSize) break;
        const auto length =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kScanBlock, fromSize - start));
        if (!runs.empty() && runs.back().scan.kind == kind &&
            runs.back().scan.fileStart + runs.back().scan.length == start) {
            runs.back().scan.length += length;
            runs.back().score += score;
        } else {
            runs.push_back({{kind, static_cast<std::uint32_t>(start), length}, score});
        }
    }
    if (runs.size() > most) {
        std::vector<std::int64_t> scores;
        for (const Run& run : runs) scores.push_back(run.score);
        std::nth_element(scores.begin(), scores.begin() + (most - 1), scores.end(),
                         std::greater<>());
        const std::int64_t least = scores[most - 1];
        std::size_t atLeast = 0;
        for (const Run& run : runs) atLeast += run.score > least;
        std::size_t tiesKept = 0;
        std::erase_if(runs, [&](const Run& run) {
            if (run.score > least) return false;
            return run.score < least || tiesKept++ >= most - atLeast;
        });
    }
    std::vector<ScanRange> scans;
    for (const Run& run : runs) scans.push_back(run.scan);
    return scans;
}

// The scan ranges, three ways, the one whose differences are quickest-sized smallest kept: as the
// headers say (code, pointers, tables); the same cut to the blocks where they zeroed more
// differing bytes than they made differ; and, block by block, whichever kind of scan zeroed the
// most (a table of addresses inside code, pointers in a section the headers call code). Data
// whose numbers only look like addresses (an image based at 0 holds many) is left out by the last
// two; the first wins where a kind changes by how much bytes differ more than whether they do, as
// in an exception table.
std::optional<ApproxPayload> PredictedWhereItHelps(const ApproxPayload& plain,
                                                   const ImageLayout& layout,
                                                   const std::vector<PlacedCopy>& placed,
                                                   const CopyMap& map, const OldVersion& old) {
    constexpr ScanKind kKinds[] = {ScanKind::kCode, ScanKind::kPointers, ScanKind::kAddressTable,
                                   ScanKind::kCodeWithAddresses};
    const std::size_t fromSize = old.size;
    const std::size_t blocks = fromSize / kScanBlock + 1;
    const std::optional<ScanRange> table = RelocationTableOf(layout);
    const std::size_t most = table ? kMaxScanRanges - 2 : kMaxScanRanges;
    std::vector<std::vector<std::int64_t>> scores;
    for (ScanKind kind : kKinds) {
        ImageLayout everywhere = layout;
        everywhere.scans = AroundTable({{kind, 0, static_cast<std::uint32_t>(fromSize)}}, table);
        Bytes predicted;
        if (!PredictedDifferences(plain, everywhere, placed, map, old, predicted))
            return std::nullopt;
        scores.push_back(BlockScores(plain, predicted, placed, blocks));
    }
    auto scoreOf = [&](std::size_t block, ScanKind kind) {
        return scores[static_cast<std::size_t>(kind) - 1][block];
    };
    // The kind the headers give each block, if any.
    std::vector<std::optional<ScanKind>> said(blocks);
    for (const ScanRange& scan : layout.scans) {
        if (scan.kind == ScanKind::kRelocationTable) continue;
        for (std::uint64_t at = scan.fileStart; at < std::uint64_t{scan.fileStart} + scan.length;
             at = (at / kScanBlock + 1) * kScanBlock) {
            said[at / kScanBlock] = scan.kind;
        }
    }
    std::vector<std::vector<ScanRange>> choices;
    choices.push_back(layout.scans);
    choices.push_back(RangesOf(blocks, fromSize, most,
                               [&](std::size_t block, ScanKind& kind, std::int64_t& score) {
                                   if (!said[block]) return false;
                                   kind = *said[block];
                                   score = scoreOf(block, kind);
                                   return score > 0;
                               }));
    choices.push_back(RangesOf(blocks, fromSize, most,
                               [&](std::size_t block, ScanKind& kind, std::int64_t& score) {
                                   kind = kKinds[0];
                                   for (ScanKind other : kKinds) {
                                       if (scoreOf(block, other) > scoreOf(block, kind))
                                           kind = other;
                                   }
                                   score = scoreOf(block, kind);
                                   return score > 0;
                               }));
    std::optional<ImageLayout> best;
    Bytes bestDifferences;
    std::uint64_t bestSize = 0;
    for (const std::vector<ScanRange>& scans : choices) {
        if (scans.empty()) continue;
        ImageLayout chosen = layout;
        chosen.scans = AroundTable(scans, table);
        Bytes predicted;
        if (!PredictedDifferences(plain, chosen, placed, map, old, predicted)) return std::nullopt;
        const std::uint64_t size = QuickApproxDifferencesSize(predicted);
        if (!best || size < bestSize) {
            best = std::move(chosen);
            bestDifferences = std::move(predicted);
            bestSize = size;
        }
    }
    if (!best) return std::nullopt;
    return WithPredictions(plain, *best, placed, std::move(bestDifferences));
}

}  // namespace

namespace {

// A copy whose bytes differ from its prediction this often costs more than its bytes as
// literals (UTF-16 text copied from other text matches in every other byte; code taken from
// code that only looks alike), unless it is this long.
constexpr std::uint64_t kCostlyPercent = 30;
constexpr std::uint32_t kCostlyUnder = 4096;

// The payload with the copies that cost more than literals made literals.
std::optional<ApproxPayload> WithoutCostlyCopies(const ApproxPayload& plain,
                                                 const ApproxPayload& predicted,
                                                 const std::vector<PlacedCopy>& placed,
                                                 const unsigned char* from) {
    ApproxPayload out = plain;
    out.copies.clear();
    out.differences.clear();
    out.literals.clear();
    ApproxAppender append(out);
    Bytes bytes;
    std::size_t difference = 0, literal = 0, dropped = 0;
    for (std::size_t i = 0; i < plain.copies.size(); ++i) {
        const ApproxCopy& copy = plain.copies[i];
        std::uint64_t differing = 0;
        for (std::uint32_t k = 0; k < copy.copyLength; ++k)
            differing += predicted.differences[difference + k] != 0;
        const bool costly = copy.copyLength < kCostlyUnder &&
                            differing * 100 > std::uint64_t{copy.copyLength} * kCostlyPercent;
        if (costly) {
            ++dropped;
            bytes.resize(copy.copyLength);
            for (std::uint32_t k = 0; k < copy.copyLength; ++k)
                bytes[k] = static_cast<unsigned char>(from[placed[i].old + k] +
                                                      plain.differences[difference + k]);
            append.Literals(bytes.data(), copy.copyLength);
        } else {
            append.Copy(placed[i].old, plain.differences.data() + difference, copy.copyLength);
        }
        append.Literals(plain.literals.data() + literal, copy.literalLength);
        difference += copy.copyLength;
        literal += copy.literalLength;
    }
    if (dropped == 0) return std::nullopt;
    return out;
}

}  // namespace

std::optional<ApproxPayload> PredictReferences(const ApproxPayload& payload,
                                               const ImageLayout& layout, const unsigned char* from,
                                               std::size_t fromSize, ScanRanges ranges,
                                               const NewVersion* to) {
    std::vector<PlacedCopy> placed;
    CopyMap map;
    if (!PlaceCopies(payload, placed, map)) return std::nullopt;
    MemoryBytes source(from, fromSize);
    Relocations relocations;
    if (!relocations.ReadOld(layout, source)) return std::nullopt;
    const OldVersion old{from, fromSize, relocations.Listed()};
    if (ranges == ScanRanges::kAsGiven) return Predicted(payload, layout, placed, map, old);
    std::optional<ApproxPayload> predicted =
        PredictedWhereItHelps(payload, layout, placed, map, old);
    if (!predicted) return std::nullopt;
    // Once predicted, the copies that still cost more than literals become literals (where
    // references may anchor better ones: code copied from look-alike code rather than from its
    // own old version), and the rest is predicted again in the same scan ranges; the smaller kept.
    std::optional<ApproxPayload> cheaper = WithoutCostlyCopies(payload, *predicted, placed, from);
    if (!cheaper) return predicted;
    if (to != nullptr)
        cheaper = AnchorCopies(*cheaper, layout, to->scans, from, fromSize, to->bytes, to->size);
    std::vector<PlacedCopy> cheaperPlaced;
    CopyMap cheaperMap;
    if (!PlaceCopies(*cheaper, cheaperPlaced, cheaperMap)) return predicted;
    std::optional<ApproxPayload> again =
        Predicted(*cheaper, *predicted->layout, cheaperPlaced, cheaperMap, old);
    if (again && QuickApproxPayloadSize(*again) < QuickApproxPayloadSize(*predicted)) return again;
    return predicted;
}

}  // namespace kestrane
