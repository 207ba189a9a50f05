// The approximate-copy form: made from the exact encoder's copies, read and applied by the
// updater's own loader and interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "format/read/apply_delta.h"
#include "format/write/approx_payload.h"
#include "format/archive_format.h"
#include "format/read/read_ahead_decoder.h"
#include "format/write/segment_encoder.h"
#include "format/write/zero_runs.h"
#include "tests/support/test_support.h"
#include "tools/approx_encoder.h"
#include "tools/delta_encoder.h"
#include "tools/step_proof.h"

namespace kestrane {
namespace {

ApproxPayload Approximate(const Bytes& from, const Bytes& to) {
    const DeltaPayload exact = EncodeDelta("f.bin", from, to);
    return ApproximateCopies(exact, from.data(), from.size(), to.data(), to.size());
}

Bytes Encoded(const ApproxPayload& payload,
              ApproxDifferences layout = ApproxDifferences::kZeroRuns) {
    Bytes out;
    EXPECT_TRUE(EncodeApproxPayload(payload, out, nullptr, layout));
    return out;
}

// A program-like version: 4-byte relative addresses every 16 bytes among code bytes. Moving a
// block changes every address that reaches across it by the block's size.
Bytes Program(std::size_t size, unsigned seed, std::uint32_t shift = 0, std::size_t from = 0) {
    Bytes bytes = test::RandomBytes(size, seed);
    for (std::size_t i = 0; i + 8 <= size; i += 16) {
        std::uint32_t target = static_cast<std::uint32_t>(i * 7 % 65536) + (i >= from ? shift : 0);
        std::memcpy(&bytes[i + 4], &target, 4);
    }
    return bytes;
}

TEST(ApproxForm, RoundTripsEveryShape) {
    const Bytes code = Program(200000, 1);
    Bytes moved = Program(200000, 1, 0x40, 50000);  // addresses past 50,000 shifted
    moved.insert(moved.begin() + 50000, 64, 0x90);
    Bytes inserted = code;
    inserted.insert(inserted.begin() + 1000, 3000, 'i');
    Bytes deleted = code;
    deleted.erase(deleted.begin() + 5000, deleted.begin() + 9000);
    Bytes lastByte = code;
    lastByte.back() ^= 1;
    const Bytes zeros(100000, 0);
    Bytes zerosChanged = zeros;
    zerosChanged[77777] = 1;
    const Bytes random = test::RandomBytes(50000, 3);  // already compressed data
    struct Case {
        const char* what;
        Bytes from, to;
    };
    const Case cases[] = {
        {"moved block with shifted addresses", code, moved},
        {"inserted code", code, inserted},
        {"deleted code", code, deleted},
        {"a copy reaching the last byte", code, lastByte},
        {"zeros", zeros, zerosChanged},
        {"already compressed data", random, test::RandomBytes(50000, 4)},
        {"empty old file", {}, code},
        {"empty new file", code, {}},
        {"both empty", {}, {}},
        {"unchanged", code, code},
    };
    // Archives of the form's first layout, differences byte for byte, still apply.
    for (const Case& c : cases) {
        for (const ApproxDifferences layout :
             {ApproxDifferences::kZeroRuns, ApproxDifferences::kBytes}) {
            const ApproxPayload all = Approximate(c.from, c.to);
            const ApproxPayload paying =
                WithPayingCopies(all, c.from.data(), c.from.size(), c.to.data(), c.to.size());
            for (const ApproxPayload* payload : {&all, &paying}) {
                EXPECT_TRUE(ProvePayload(Encoded(*payload, layout), c.from.data(), c.from.size(),
                                         c.to.data(), c.to.size()))
                    << c.what
                    << (layout == ApproxDifferences::kBytes ? ", differences as bytes" : "")
                    << (payload == &paying ? ", paying copies only" : "");
            }
        }
    }
    // What the form is for: a moved block whose addresses changed is far smaller than in LZMA.
    Bytes lzma;
    ASSERT_TRUE(EncodeDeltaPayload(EncodeDelta("f.bin", code, moved), kLzmaForm, lzma));
    EXPECT_LT(Encoded(Approximate(code, moved)).size() * 3, lzma.size());
}

// Short copies taken from far away become literals, or part of the copy before them where its own
// bytes nearly match; short copies from nearby stay. (Whether that is smaller depends on how well
// the fragments compress as literals: random ones do not, so patchbuild sizes both.)
TEST(ApproxForm, KeepsOnlyCopiesThatPayForThemselves) {
    Bytes from = test::RandomBytes(200000, 5);
    Bytes to = from;
    const std::size_t kFar = 150000, kFragment = 20;
    // 20 fragments from far away, one every 2,000 bytes.
    for (std::size_t i = 0; i < 20; ++i) {
        std::copy_n(from.begin() + kFar + i * 100, kFragment, to.begin() + 2000 + i * 2000);
    }
    // 20 fragments from 1,000 bytes before.
    for (std::size_t i = 0; i < 20; ++i) {
        const std::size_t at = 60000 + i * 2000;
        std::copy_n(from.begin() + at - 1000, kFragment, to.begin() + at);
    }
    // 20 far fragments that their own place in the old version nearly holds (4 bytes of 20 apart).
    for (std::size_t i = 0; i < 20; ++i) {
        const std::size_t at = 110000 + i * 2000, far = kFar + 10000 + i * 100;
        std::copy_n(from.begin() + at, kFragment, from.begin() + far);
        for (std::size_t k = 0; k < 4; ++k) from[far + k * 5] ^= 0x5A;
        std::copy_n(from.begin() + far, kFragment, to.begin() + at);
    }
    const ApproxPayload all = Approximate(from, to);
    const ApproxPayload paying =
        WithPayingCopies(all, from.data(), from.size(), to.data(), to.size());
    EXPECT_TRUE(ProvePayload(Encoded(paying), from.data(), from.size(), to.data(), to.size()));
    // The far fragments' bytes are the only literals; the near ones and the nearly held ones are
    // copied (each near fragment with a copy back to the main diagonal after it).
    EXPECT_EQ(paying.literals.size(), 20 * kFragment);
    EXPECT_EQ(paying.copies.size(), 1 + 20 + 2 * 20);
    EXPECT_GE(all.copies.size(), paying.copies.size() + 20);
}

// Payloads whose copies break the rules are refused while loading, and never applied.
TEST(ApproxForm, RefusesPayloadsThatBreakItsRules) {
    const Bytes from = Program(20000, 5);
    Bytes to = from;
    to[100] ^= 1;
    to.insert(to.begin() + 3000, 100, 'x');
    const ApproxPayload good = Approximate(from, to);
    ASSERT_GE(good.copies.size(), 2u);
    auto changed = [&](const std::function<void(ApproxPayload&)>& change,
                       ApproxDifferences layout = ApproxDifferences::kZeroRuns) {
        ApproxPayload p = good;
        change(p);
        return Encoded(p, layout);
    };
    const std::pair<const char*, Bytes> cases[] = {
        {"difference bytes fewer than their copies",
         changed([](ApproxPayload& p) { p.differences.pop_back(); }, ApproxDifferences::kBytes)},
        {"zero runs that stand for fewer bytes than there are literals",
         changed([](ApproxPayload& p) { p.literals.resize(p.toLength + 1, 'z'); })},
        {"literal stream longer than its copies",
         changed([](ApproxPayload& p) { p.literals.push_back('z'); })},
        {"a copy past the end of source 1",
         changed([](ApproxPayload& p) { p.copies.back().offsetStep += 100000; })},
        {"a copy before the start of source 1",
         changed([](ApproxPayload& p) { p.copies[0].offsetStep = -1; })},
        {"lengths not adding up", changed([](ApproxPayload& p) { p.toLength += 1; })},
        {"from any", changed([](ApproxPayload& p) { p.sources[1].digest = kAnyDigest; })},
        {"three sources", changed([](ApproxPayload& p) { p.sources.push_back(p.sources[1]); })},
        // Copies of nothing, each a byte of each column: valid in itself, but columns that decode
        // to far more than a control block may are a stream built to spend the loader's time.
        {"columns that decode beyond their bound",
         changed([](ApproxPayload& p) { p.copies.resize(p.copies.size() + 1100000); })},
    };
    for (const auto& [what, payload] : cases) {
        MemoryBytes bytes(payload.data(), payload.size());
        EXPECT_EQ(ReadDeltaHeader(bytes, 0, static_cast<std::uint32_t>(payload.size())), nullptr)
            << what;
    }
    const Bytes unchanged = Encoded(good);
    EXPECT_TRUE(ProvePayload(unchanged, from.data(), from.size(), to.data(), to.size()));
    // Zero runs that stand for fewer or more bytes than the copies take are found as the step
    // consumes them: it fails, whatever the loader said.
    const std::pair<const char*, Bytes> failing[] = {
        {"zero runs short of the copies by a byte",
         changed([](ApproxPayload& p) { p.differences.pop_back(); })},
        {"zero runs past the copies by a value",
         changed([](ApproxPayload& p) { p.differences.push_back(7); })},
        {"zero runs past the copies by zeros",
         changed([](ApproxPayload& p) { p.differences.resize(p.differences.size() + 300); })},
    };
    for (const auto& [what, payload] : failing) {
        EXPECT_EQ(test::AppliedInMemory(payload, from, DecodeAside::kNever).first,
                  RebuildResult::kWrongOutput)
            << what;
        EXPECT_FALSE(ProvePayload(payload, from.data(), from.size(), to.data(), to.size())) << what;
    }
    // A stream whose dictionary is larger than the form allows, or whose contexts would need
    // megabytes of tables (both still decode: the updater would hold five such decoders at once).
    {
        MemoryBytes bytes(unchanged.data(), unchanged.size());
        auto delta = ReadDeltaHeader(bytes, 0, static_cast<std::uint32_t>(unchanged.size()));
        ASSERT_NE(delta, nullptr);
        for (std::size_t stream = 0; stream < kApproxStreamCount; ++stream) {
            Bytes large = unchanged;
            std::uint64_t at = delta->dataOffset;
            for (std::size_t i = 0; i < stream; ++i) at += delta->streamLengths[i];
            const std::uint32_t dictionary = kApproxMaxDictionary * 2;
            for (int k = 0; k < 4; ++k)
                large[at + 1 + k] = static_cast<unsigned char>(dictionary >> (8 * k));
            MemoryBytes damaged(large.data(), large.size());
            EXPECT_EQ(ReadDeltaHeader(damaged, 0, static_cast<std::uint32_t>(large.size())),
                      nullptr)
                << "a dictionary of 4 MiB in stream " << stream;
            Bytes wide = unchanged;
            wide[at] = (0 * 5 + 4) * 9 + 4;  // pb 0, lp 4, lc 4
            MemoryBytes tables(wide.data(), wide.size());
            EXPECT_EQ(ReadDeltaHeader(tables, 0, static_cast<std::uint32_t>(wide.size())), nullptr)
                << "contexts of 2^8 literal coders in stream " << stream;
        }
    }
    // Damage anywhere is refused, or fails the step; a step that succeeds gave the new version.
    std::mt19937 random(7);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = unchanged;
        damaged[random() % damaged.size()] ^= static_cast<unsigned char>(1 + random() % 255);
        MemoryBytes archive(damaged.data(), damaged.size());
        auto delta = ReadDeltaHeader(archive, 0, static_cast<std::uint32_t>(damaged.size()));
        if (delta == nullptr) {
            ++refused;
            continue;
        }
        const auto applied = test::AppliedInMemory(damaged, from, DecodeAside::kNever);
        if (applied.first == RebuildResult::kDone) {
            EXPECT_EQ(applied.second, to);
        }
    }
    EXPECT_GT(refused, 100);
}

// Streams decoded on a second thread give the bytes and the result the inline decoder gives: a
// large step applied both ways, whole and damaged.
TEST(ApproxForm, StreamsDecodedAsideActAsDecodedInline) {
    const Bytes from = Program(3 << 20, 11);
    Bytes to = Program(3 << 20, 11, 0x818181);  // three bytes of every address change
    to.insert(to.begin() + 700000, 5000, 0xCC);
    const ApproxPayload approx = Approximate(from, to);
    // Long enough to be decoded aside.
    ASSERT_GE(ZeroRunsOf(approx.differences).size(), 1u << 20);
    const Bytes payload = Encoded(approx);
    const auto aside = test::AppliedInMemory(payload, from, DecodeAside::kWhenLarge);
    EXPECT_EQ(aside.first, RebuildResult::kDone);
    EXPECT_TRUE(aside.second == to);
    std::mt19937 random(9);
    for (int round = 0; round < 40; ++round) {
        Bytes damaged = payload;
        // Past the header and the control block: inside the streams.
        damaged[damaged.size() / 4 + random() % (damaged.size() / 2)] ^= 0x10;
        const auto inline_ = test::AppliedInMemory(damaged, from, DecodeAside::kNever);
        const auto aside_ = test::AppliedInMemory(damaged, from, DecodeAside::kWhenLarge);
        EXPECT_EQ(inline_.first, aside_.first) << round;
        // A failed step may have written less before the damage; its output is thrown away.
        const Bytes& more = inline_.second;
        const Bytes& less = aside_.second;
        EXPECT_TRUE(less.size() <= more.size() &&
                    std::equal(less.begin(), less.end(), more.begin()))
            << round;
        if (inline_.first == RebuildResult::kDone) {
            EXPECT_TRUE(more == less) << round;
        }
    }
}

// A stream handed out a byte or three at a time, so that pairs straddle its pieces.
class Dribble : public SegmentDecoder {
  public:
    explicit Dribble(Bytes bytes) : bytes_(std::move(bytes)) {}
    bool InputFollows() override { return false; }

  protected:
    bool Decode(unsigned char* out, std::size_t capacity, std::size_t& produced,
                bool& ended) override {
        produced = std::min({capacity, bytes_.size() - at_, std::size_t{1} + at_ % 3});
        if (produced > 0) std::memcpy(out, bytes_.data() + at_, produced);
        at_ += produced;
        ended = at_ == bytes_.size();
        return true;
    }

  private:
    Bytes bytes_;
    std::size_t at_ = 0;
};

TEST(ZeroRuns, StandForTheBytesTheyWereMadeFrom) {
    // Zeros before a value and at the end around the lengths where a run takes more pairs.
    std::vector<Bytes> cases = {{}, {0}, {5}, {0, 0, 7}, {1, 2, 3}, Bytes(1000, 0)};
    for (const std::size_t zeros : {1, 2, 255, 256, 257, 511, 512, 513, 70000}) {
        Bytes before(zeros, 0), after{9};
        before.push_back(0x80);
        after.resize(1 + zeros, 0);
        cases.push_back(before);
        cases.push_back(after);
    }
    for (const Bytes& bytes : cases) {
        const Bytes runs = ZeroRunsOf(bytes);
        EXPECT_EQ(runs.size() % 2, 0u);
        ZeroRunDecoder decoder(std::make_unique<Dribble>(runs));
        Bytes out(bytes.size());
        for (std::size_t at = 0, chunk = 1; at < out.size(); at += chunk, chunk = chunk * 3 + 1) {
            chunk = std::min(chunk, out.size() - at);
            ASSERT_TRUE(decoder.Read(out.data() + at, chunk)) << bytes.size();
        }
        EXPECT_TRUE(out == bytes) << bytes.size();
        EXPECT_TRUE(decoder.Ended()) << bytes.size();
    }
    // Half a pair is damage; a pair more than was read is not the end.
    ZeroRunDecoder half(std::make_unique<Dribble>(Bytes{3, 1, 2}));
    Bytes out(5);
    EXPECT_FALSE(half.Read(out.data(), out.size()));
    ZeroRunDecoder more(std::make_unique<Dribble>(Bytes{3, 1, 0, 2}));
    EXPECT_TRUE(more.Read(out.data(), 4));
    EXPECT_FALSE(more.Ended());
}

TEST(ReadAheadDecoder, HandsOutTheStreamAndSaysWhatFollowsIt) {
    const Bytes plain = test::RandomBytes(700000, 12);  // more than the buffers it holds ahead
    Bytes stored;
    ASSERT_TRUE(CompressSegment(ApproxStream(StreamContexts::kFew), plain, stored));
    struct Case {
        const char* what;
        Bytes stored;
        bool reads;         // the whole stream
        bool inputFollows;  // once it ended
    };
    Bytes trailing = stored;
    trailing.push_back(0);
    const Case cases[] = {
        {"whole", stored, true, false},
        {"stored bytes after its end", trailing, true, true},
        {"cut short", Bytes(stored.begin(), stored.end() - 1000), false, false},
    };
    for (const Case& c : cases) {
        ReadAheadDecoder decoder(SegmentCodec::kLzma, c.stored);
        Bytes out(plain.size());
        EXPECT_EQ(decoder.Read(out.data(), out.size()), c.reads) << c.what;
        if (!c.reads) continue;
        EXPECT_TRUE(out == plain) << c.what;
        unsigned char more;
        std::size_t produced = 1;
        bool ended = false;
        EXPECT_TRUE(decoder.ReadSome(&more, 1, produced, ended)) << c.what;
        EXPECT_TRUE(ended && produced == 0) << c.what;
        EXPECT_EQ(decoder.InputFollows(), c.inputFollows) << c.what;
    }
    // Dropped before its end, it stops its thread.
    ReadAheadDecoder abandoned(SegmentCodec::kLzma, stored);
    unsigned char first[10];
    EXPECT_TRUE(abandoned.Read(first, sizeof first));
}

}  // namespace
}  // namespace kestrane
