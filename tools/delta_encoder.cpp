#include "tools/delta_encoder.h"
#include "format/archive_format.h"
#include "format/varint.h"
#include "format/write/payload_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrane {
namespace {

constexpr std::size_t kSeed = 8;  // bytes hashed to find candidates
constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // no candidate: a value no position has
constexpr std::size_t kNoPosition = SIZE_MAX;

// What a copy instruction from source 1 costs in the control block.
std::uint32_t CopyCost(std::uint32_t offset, std::uint32_t length) {
    return 1 + VarintSize(offset) + VarintSize(length);
}

std::uint64_t Load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Length of the common run of a and b, at most limit bytes.
std::size_t ForwardMatch(const unsigned char* a, const unsigned char* b, std::size_t limit) {
    std::size_t n = 0;
    while (n + 8 <= limit) {
        std::uint64_t diff = Load64(a + n) ^ Load64(b + n);
        if (diff != 0) return n + (__builtin_ctzll(diff) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Index of the old version: hash chains over the 8-byte seeds at every `step`-th position. A match
// of 8 + step - 1 bytes or more always contains an indexed seed, wherever it lies.
class SeedIndex {
  public:
    SeedIndex(const unsigned char* data, std::size_t size, const EncoderLimits& limits,
              ProgressCounter* progress) {
        step_ = std::max<std::size_t>(limits.indexStep,
                                      (size + limits.indexLimit - 1) / limits.indexLimit);
        const std::size_t positions = size >= kSeed ? (size - kSeed) / step_ + 1 : 0;
        bits_ = 10;
        while (bits_ < 24 && (std::size_t{1} << bits_) < positions) ++bits_;
        heads_.assign(std::size_t{1} << bits_, kNone);
        chain_.assign(positions, kNone);
        // Earlier positions are inserted last and so examined first; a chain runs forward through
        // the file. In a run or a short period (zeros, fill, repeated records) the first candidate
        // is then where the repetition starts, whose match runs through all of it.
        ProgressPass pass(progress);  // bytes of the old version indexed
        for (std::size_t slot = positions; slot-- > 0;) {
            std::uint32_t& head = heads_[Hash(data + slot * step_)];
            chain_[slot] = head;
            head = static_cast<std::uint32_t>(slot);
            if (slot % kSlotsPerReport == 0) pass.At(std::min(size, (positions - slot) * step_));
        }
        pass.Finish(size);
    }
    std::uint32_t First(const unsigned char* seed) const { return heads_[Hash(seed)]; }
    std::uint32_t Next(std::uint32_t slot) const { return chain_[slot]; }
    std::size_t PositionOf(std::uint32_t slot) const { return slot * step_; }

  private:
    static constexpr std::size_t kSlotsPerReport = std::size_t{1} << 18;

    std::size_t Hash(const unsigned char* p) const {
        return static_cast<std::size_t>((Load64(p) * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }

    std::size_t step_ = 1;
    int bits_ = 10;
    std::vector<std::uint32_t> heads_;
    std::vector<std::uint32_t> chain_;
};

struct Match {
    std::size_t from = 0;    // start in the old version
    std::size_t to = 0;      // start in the new version
    std::size_t length = 0;  // 0: none
};

// Builds the instruction list and the data segment as the matches are chosen.
class PayloadBuilder {
  public:
    PayloadBuilder(const unsigned char* to, DeltaPayload& payload) : to_(to), payload_(payload) {}
    void Literal(std::size_t start, std::size_t end) {
        while (start < end) {
            std::size_t n = std::min<std::size_t>(end - start, kFormatLimit);
            payload_.data.insert(payload_.data.end(), to_ + start, to_ + start + n);
            payload_.instructions.push_back({0, 0, static_cast<std::uint32_t>(n)});
            start += n;
        }
    }
    void Copy(std::size_t from, std::size_t length) {
        payload_.instructions.push_back(
            {1, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(length)});
    }

  private:
    const unsigned char* to_;
    DeltaPayload& payload_;
};

class Matcher {
  public:
    Matcher(const unsigned char* from, std::size_t fromSize, const unsigned char* to,
            std::size_t toSize, const EncoderLimits& limits, ProgressCounter* progress)
        : from_(from),
          fromSize_(fromSize),
          to_(to),
          toSize_(toSize),
          index_(from, fromSize, limits, progress),
          depth_(limits.chainDepth) {}

    // The best match that covers new-version position i, extended backwards no further than
    // `floor` (the end of what is already encoded). `expected` is the old position that would
    // continue the previous copy: edits often keep the same alignment.
    Match Best(std::size_t i, std::size_t floor, std::size_t expected) const {
        Match best;
        std::int64_t bestGain = 0;
        auto consider = [&](std::size_t candidate) {
            if (candidate >= fromSize_) return;
            std::size_t forward = ForwardMatch(from_ + candidate, to_ + i,
                                               std::min(fromSize_ - candidate, toSize_ - i));
            if (forward == 0) return;
            std::size_t back = 0;
            while (back < i - floor && back < candidate &&
                   from_[candidate - back - 1] == to_[i - back - 1])
                ++back;
            Match m{candidate - back, i - back, forward + back};
            std::int64_t gain = Gain(m);
            if (gain > bestGain) {
                bestGain = gain;
                best = m;
            }
        };
        if (expected != kNoPosition) consider(expected);
        if (i + kSeed > toSize_) return best;
        int examined = 0;
        for (std::uint32_t slot = index_.First(to_ + i); slot != kNone && examined < depth_;
             slot = index_.Next(slot), ++examined) {
            std::size_t position = index_.PositionOf(slot);
            if (position + kSeed <= fromSize_ && Load64(from_ + position) == Load64(to_ + i))
                consider(position);
        }
        return best;
    }

    // Bytes saved by a copy against storing its bytes as literals; it may split a literal run,
    // which then needs a second data instruction.
    static std::int64_t Gain(const Match& m) {
        if (m.length > kFormatLimit || m.from > kFormatLimit) return 0;
        const std::uint32_t length = static_cast<std::uint32_t>(m.length);
        return static_cast<std::int64_t>(length) -
               CopyCost(static_cast<std::uint32_t>(m.from), length) - 3;
    }

  private:
    const unsigned char* from_;
    std::size_t fromSize_;
    const unsigned char* to_;
    std::size_t toSize_;
    SeedIndex index_;
    int depth_;
};

}  // namespace

DeltaPayload EncodeDelta(const std::string& targetName, const unsigned char* from,
                         std::size_t fromSize, const Digest& fromDigest, const unsigned char* to,
                         std::size_t toSize, const Digest& toDigest, const EncoderLimits& limits,
                         ProgressCounter* progress) {
    DeltaPayload payload;
    PayloadBuilder builder(to, payload);
    Matcher matcher(from, fromSize, to, toSize, limits, progress);
    ProgressPass pass(progress);  // through the new version

    std::size_t encoded = 0;  // everything before this is in the payload
    std::size_t expected = kNoPosition;
    std::size_t i = 0;
    while (i < toSize) {
        Match m = matcher.Best(i, encoded, expected);
        if (m.length == 0) {
            ++i;
            if (expected != kNoPosition) ++expected;
            continue;
        }
        // One step of lazy evaluation: a longer match starting one byte later wins.
        if (m.to == i && m.length < 64 && i + 1 < toSize) {
            Match next =
                matcher.Best(i + 1, encoded, expected == kNoPosition ? kNoPosition : expected + 1);
            if (Matcher::Gain(next) > Matcher::Gain(m) + 1) m = next;
        }
        builder.Literal(encoded, m.to);
        builder.Copy(m.from, m.length);
        encoded = m.to + m.length;
        expected = m.from + m.length;
        i = encoded;
        pass.At(i);
    }
    pass.Finish(toSize);
    builder.Literal(encoded, toSize);

    SetStepSources(payload, targetName, fromDigest, static_cast<std::uint32_t>(fromSize));
    payload.toDigest = toDigest;
    payload.toLength = static_cast<std::uint32_t>(toSize);
    return payload;
}

}  // namespace kestrane
