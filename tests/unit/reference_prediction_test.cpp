// Predicted references: program images made to measure (PE32, PE32+, ELF64) in releases that move
// functions, grow them, add globals and move the image base; the form must rebuild every one, and
// be much smaller than the approximate copies alone. Damaged layouts are refused; images that only
// look like programs give no layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "format/read/apply_delta.h"
#include "format/read/payload_reader.h"
#include "format/read/reference_prediction.h"
#include "format/write/approx_payload.h"
#include "format/write/segment_encoder.h"
#include "tests/support/synthetic_image.h"
#include "tests/support/test_support.h"
#include "tools/anchored_copies.h"
#include "tools/approx_encoder.h"
#include "tools/delta_encoder.h"
#include "tools/image_layout.h"
#include "tools/step_proof.h"

namespace kestrane {
namespace {

using test::ImageKind;
using test::ProgramShape;
using test::SyntheticImage;

struct Encoded {
    Bytes approx, predicted;                                  // empty when not made
    std::size_t approxDiffering = 0, predictedDiffering = 0;  // copied bytes that differ
};

std::size_t Differing(const Bytes& differences) {
    return static_cast<std::size_t>(std::count_if(differences.begin(), differences.end(),
                                                  [](unsigned char d) { return d != 0; }));
}

Encoded EncodeBoth(const Bytes& from, const Bytes& to) {
    Encoded out;
    const DeltaPayload exact = EncodeDelta("p.exe", from, to);
    const ApproxPayload approx =
        ApproximateCopies(exact, from.data(), from.size(), to.data(), to.size());
    EXPECT_TRUE(EncodeApproxPayload(approx, out.approx));
    out.approxDiffering = Differing(approx.differences);
    const auto layout = ImageLayoutOf(from.data(), from.size(), to.data(), to.size());
    if (!layout) return out;
    const auto predicted = PredictReferences(approx, *layout, from.data(), from.size());
    if (predicted) {
        EXPECT_TRUE(EncodeApproxPayload(*predicted, out.predicted));
        out.predictedDiffering = Differing(predicted->differences);
    }
    return out;
}

TEST(ReferencePrediction, RebuildsReleasesOfEveryKindAndMakesThemSmaller) {
    const struct {
        const char* what;
        ImageKind kind;
        bool relocations;
    } kinds[] = {{"PE32", ImageKind::kPe32, false},
                 {"PE32 with relocations", ImageKind::kPe32, true},
                 {"PE32+", ImageKind::kPe32Plus, false},
                 {"PE32+ with relocations", ImageKind::kPe32Plus, true},
                 {"ELF64", ImageKind::kElf64, false}};
    struct Release {
        const char* what;
        ProgramShape shape;
    };
    const Release releases[] = {
        {"a function inserted", {.insertedAt = 40}},
        {"a function grown, globals added", {.grown = 10, .globalsAdded = 3}},
        {"everything at once, the sections further apart",
         {.insertedAt = 150, .grown = 20, .globalsAdded = 1, .sectionGap = 0x3000}},
        {"the image base moved", {.base = 0x10000000, .insertedAt = 100}},
    };
    for (const auto& kind : kinds) {
        ProgramShape old{.kind = kind.kind, .relocations = kind.relocations};
        if (kind.kind == ImageKind::kPe32Plus) old.base = 0x140000000;
        const Bytes from = SyntheticImage(old);
        for (const Release& release : releases) {
            ProgramShape shape = release.shape;
            shape.kind = kind.kind;
            shape.relocations = kind.relocations;
            if (shape.base == 0) shape.base = old.base;
            if (kind.kind == ImageKind::kPe32Plus && shape.base == 0x10000000)
                shape.base = 0x180000000;
            const Bytes to = SyntheticImage(shape);
            SCOPED_TRACE(std::string(kind.what) + ", " + release.what);
            const Encoded encoded = EncodeBoth(from, to);
            ASSERT_FALSE(encoded.predicted.empty());
            EXPECT_TRUE(
                ProvePayload(encoded.predicted, from.data(), from.size(), to.data(), to.size()));
            // The references are most of what differs: predicted, at most a fifth of the copied
            // bytes that differed still do, and the step is at most three quarters (the rest is
            // new code and the copies themselves). A new relocation table is new bytes that no
            // prediction touches, as large as the rest of these small images' steps.
            EXPECT_LT(encoded.predictedDiffering * 5, encoded.approxDiffering)
                << encoded.predictedDiffering << " against " << encoded.approxDiffering;
            if (!kind.relocations) {
                EXPECT_LT(encoded.predicted.size() * 4, encoded.approx.size() * 3)
                    << encoded.predicted.size() << " against " << encoded.approx.size();
            }
        }
    }
}

// A relocation table, read as the loader reads it: the entries of the machine's absolute type,
// inside the sections' file bytes; padding and other types left out; a block that does not fit
// ends the table; too many entries refused.
TEST(ReferencePrediction, RelocationsAreWhereTheTableListsThem) {
    // One section of 0x3000 file bytes at file 0x400, address base + 0x1000 (0x4000 in memory).
    const std::uint64_t base = 0x400000;
    const std::vector<ImageRegion> regions = {{0x400, 0x3000, base + 0x1000, 0x4000}};
    auto block = [](std::uint32_t page, std::vector<std::uint16_t> entries, int lengthChange = 0) {
        Bytes bytes(8);
        for (std::uint16_t entry : entries)
            bytes.push_back(entry & 0xFF), bytes.push_back(entry >> 8);
        const auto length =
            static_cast<std::uint32_t>(static_cast<int>(bytes.size()) + lengthChange);
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<unsigned char>(page >> (8 * i));
            bytes[4 + i] = static_cast<unsigned char>(length >> (8 * i));
        }
        return bytes;
    };
    auto join = [](std::initializer_list<Bytes> blocks) {
        Bytes all;
        for (const Bytes& b : blocks) all.insert(all.end(), b.begin(), b.end());
        return all;
    };
    struct Case {
        const char* what;
        ImageMachine machine;
        Bytes table;
        bool read;
        std::vector<std::uint32_t> positions;
    };
    const Case cases[] = {
        {"x86 entries in two blocks, out of order",
         ImageMachine::kX86,
         join({block(0x2000, {0x3010, 0x3008}), block(0x1000, {0x3000, 0x0000})}),
         true,
         {0x400, 0x1408, 0x1410}},
        {"other types and padding left out",
         ImageMachine::kX86,
         join({block(0x1000, {0xA020, 0x1030, 0x3040, 0x0000})}),
         true,
         {0x440}},
        {"x64: 8-byte addresses only",
         ImageMachine::kX64,
         join({block(0x1000, {0x3020, 0xA028})}),
         true,
         {0x428}},
        {"outside the file bytes, or running past them",
         ImageMachine::kX86,
         join({block(0x3000, {0x3FFC, 0x3FFD}), block(0x4000, {0x3000}), block(0x0, {0x3000})}),
         true,
         {0x33FC}},
        {"a block shorter than its header ends the table",
         ImageMachine::kX86,
         join({block(0x1000, {0x3000}), block(0x1000, {0x3004}, -6), block(0x1000, {0x3008})}),
         true,
         {0x400}},
        {"a block longer than the table ends it",
         ImageMachine::kX86,
         join({block(0x1000, {0x3000}), block(0x1000, {0x3004}, 2)}),
         true,
         {0x400}},
        {"more entries than the updater holds",
         ImageMachine::kX86,
         [&] {
             Bytes all;
             const std::vector<std::uint16_t> page(2048, 0x3000);
             for (std::uint32_t i = 0; i <= kMostRelocations / 2048; ++i)
                 all = join({all, block(0x1000, page)});
             return all;
         }(),
         false,
         {}},
    };
    for (const Case& c : cases) {
        Bytes file(0x3400, 0);
        const auto tableAt = static_cast<std::uint32_t>(file.size());
        file.insert(file.end(), c.table.begin(), c.table.end());
        const std::vector<ScanRange> scans = {
            {ScanKind::kCode, 0x400, 0x3000},
            {ScanKind::kRelocationTable, tableAt, static_cast<std::uint32_t>(c.table.size())}};
        MemoryBytes source(file.data(), file.size());
        Relocations relocations;
        ASSERT_EQ(relocations.Read(c.machine, regions, base, scans, source), c.read) << c.what;
        if (!c.read) continue;
        ASSERT_NE(relocations.Listed(), nullptr) << c.what;
        EXPECT_EQ(*relocations.Listed(), c.positions) << c.what;
    }
    Relocations none;
    MemoryBytes empty(nullptr, 0);
    ASSERT_TRUE(
        none.Read(ImageMachine::kX86, regions, base, {{ScanKind::kCode, 0x400, 0x3000}}, empty));
    EXPECT_EQ(none.Listed(), nullptr) << "no table: addresses found by their values";
}

// With a table, absolute addresses are taken where it lists them only, and a branch operand that
// would cover a listed address is no branch.
TEST(ReferencePrediction, ListedAddressesRuleTheScan) {
    const std::uint64_t base = 0x400000;
    const std::vector<ImageRegion> regions = {{0, 0x100, base, 0x100}};
    Bytes code(0x40, 0x90);
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) code[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    put(0x08, base + 0x20);  // an address, listed
    put(0x10, base + 0x30);  // a number that only looks like one
    // What looks like a call to base + 0x2C, whose operand covers the address listed at 0x1A.
    code[0x17] = 0xE8;
    code[0x18] = 0x10;
    code[0x19] = 0x00;
    put(0x1A, base);
    code[0x27] = 0xE8;  // a real call
    put(0x28, 0x10);
    const std::vector<std::uint32_t> listed = {0x08, 0x1A};
    auto found = [&](const std::vector<std::uint32_t>* relocations) {
        std::vector<std::pair<std::uint64_t, ReferenceForm>> all;
        ReferenceFinder(ImageMachine::kX86, regions, base, relocations)
            .FindAll({{ScanKind::kCodeWithAddresses, 0, 0x40}}, code.data(), code.size(),
                     [&](const Reference& r) { all.emplace_back(r.at, r.form); });
        return all;
    };
    using Found = std::vector<std::pair<std::uint64_t, ReferenceForm>>;
    EXPECT_EQ(found(&listed), (Found{{0x08, ReferenceForm::kAbsolute},
                                     {0x1A, ReferenceForm::kAbsolute},
                                     {0x28, ReferenceForm::kRelative}}));
    EXPECT_EQ(found(nullptr), (Found{{0x08, ReferenceForm::kAbsolute},
                                     {0x10, ReferenceForm::kAbsolute},
                                     {0x18, ReferenceForm::kRelative},
                                     {0x28, ReferenceForm::kRelative}}));
}

// A call to a function that no copy carries (it changed) is predicted by its section's shift until
// one is rebuilt: from the next copy on, calls to it are predicted where that one went.
TEST(ReferencePrediction, LearnsWhereChangedFunctionsWentFromEarlierCopies) {
    const std::uint64_t base = 0x400000;
    ImageLayout layout;
    layout.oldBase = layout.newBase = base;
    layout.oldRegions = layout.newRegions = {{0, 0x1000, base + 0x1000, 0x1000}};
    layout.scans = {{ScanKind::kCode, 0, 0x1000}};
    auto call = [](Bytes& bytes, std::uint32_t at, std::uint32_t target) {
        bytes[at] = 0xE8;
        const std::uint32_t relative = target - (base + 0x1000 + at + 5);
        for (int i = 0; i < 4; ++i)
            bytes[at + 1 + i] = static_cast<unsigned char>(relative >> (8 * i));
    };
    // Two copies in place, each with a call to the function at 0x800 (not carried), which the
    // new version has at 0x900.
    Bytes from(0x1000, 0x90), to(0x1000, 0x90);
    for (std::uint32_t at : {0x110u, 0x210u}) {
        call(from, at, base + 0x1800);
        call(to, at, base + 0x1900);
    }
    CopyMap map;
    ASSERT_TRUE(map.Add(0x100, 0x100, 0x80));
    ASSERT_TRUE(map.Add(0x200, 0x200, 0x80));
    map.Seal();
    MemoryBytes source(from.data(), from.size());
    for (const bool learn : {false, true}) {
        ReferencePredictor predictor(layout, map, nullptr);
        Bytes predicted[2];
        for (int copy = 0; copy < 2; ++copy) {
            const std::uint32_t start = copy == 0 ? 0x100 : 0x200;
            predicted[copy].assign(from.begin() + start, from.begin() + start + 0x80);
            predictor.BeginCopy(start, 0x80, start);
            ASSERT_TRUE(predictor.Predict(source, start, predicted[copy].data(), 0x80));
            if (learn) predictor.Learn(to.data() + start, start, 0x80);
        }
        EXPECT_EQ(predicted[0], Bytes(from.begin() + 0x100, from.begin() + 0x180))
            << "the first call: the section did not move";
        EXPECT_EQ(predicted[1] == Bytes(to.begin() + 0x200, to.begin() + 0x280), learn)
            << (learn ? "learned from the first copy" : "nothing learned");
    }
}

TEST(ReferencePrediction, LearnedTargetsKeepAFixedTableCopyByCopy) {
    LearnedTargets learned(0x401000, 0x501000);
    std::uint64_t found = 0;
    learned.Stage(0x401800, 0x501900);
    EXPECT_FALSE(learned.Find(0x401800, found)) << "used from the next copy on";
    learned.Commit();
    ASSERT_TRUE(learned.Find(0x401800, found));
    EXPECT_EQ(found, 0x501900u);
    // Below the images' lowest addresses, or 4 GiB past them: not kept.
    learned.Stage(0x400000, 0x501000);
    learned.Stage(0x401000 + (std::uint64_t{1} << 32), 0x501000);
    learned.Stage(0x402000, 0x500000);
    // At most kMostPerCopy of a copy.
    for (std::uint32_t i = 0; i < LearnedTargets::kMostPerCopy + 10; ++i)
        learned.Stage(0x410000 + 4 * i, 0x510000 + 4 * i);
    learned.Commit();
    EXPECT_FALSE(learned.Find(0x400000, found));
    EXPECT_FALSE(learned.Find(0x402000, found));
    int kept = 0;
    for (std::uint32_t i = 0; i < LearnedTargets::kMostPerCopy + 10; ++i)
        kept += learned.Find(0x410000 + 4 * i, found) && found == 0x510000 + 4 * i;
    // The table is direct-mapped: a later target may take an earlier one's slot.
    EXPECT_GT(kept, 3 * static_cast<int>(LearnedTargets::kMostPerCopy) / 4);
    EXPECT_FALSE(learned.Find(0x410000 + 4 * (LearnedTargets::kMostPerCopy + 5), found));
}

// Where the matcher found nothing (here: all but the first half of the code, as if the rest had
// changed past recognition), the references of the new version's tables and code anchor copies:
// two references in a row whose targets are where two in a row of the old version are predicted
// to point. Prediction then makes those copies almost free.
TEST(ReferencePrediction, ReferencesAnchorCopiesWhereNothingMatchedExactly) {
    for (const ImageKind kind : {ImageKind::kPe32Plus, ImageKind::kPe32}) {
        const ProgramShape old{.kind = kind, .functions = 600};
        ProgramShape changed = old;
        changed.insertedAt = 300;
        const Bytes from = SyntheticImage(old), to = SyntheticImage(changed);
        const auto layout = ImageLayoutOf(from.data(), from.size(), to.data(), to.size());
        ASSERT_TRUE(layout.has_value());
        // One copy: the code's first half, in place; the rest literals.
        const ImageRegion& code = layout->oldRegions[0];
        const std::uint32_t half = code.fileLength / 2;
        ApproxPayload sparse;
        static_cast<PayloadFields&>(sparse) = EncodeDelta("p.exe", from, to);
        sparse.copies = {
            {0, 0, code.fileStart},
            {code.fileStart, half, static_cast<std::uint32_t>(to.size() - code.fileStart - half)}};
        for (std::uint32_t i = 0; i < half; ++i)
            sparse.differences.push_back(
                static_cast<unsigned char>(to[code.fileStart + i] - from[code.fileStart + i]));
        sparse.literals.assign(to.begin(), to.begin() + code.fileStart);
        sparse.literals.insert(sparse.literals.end(), to.begin() + code.fileStart + half, to.end());

        const ApproxPayload anchored =
            AnchorCopies(sparse, *layout, ImageScansOf(to.data(), to.size()), from.data(),
                         from.size(), to.data(), to.size());
        EXPECT_LT(anchored.literals.size() * 4, sparse.literals.size() * 3)
            << anchored.literals.size() << " literal bytes against " << sparse.literals.size();
        const auto plain = PredictReferences(sparse, *layout, from.data(), from.size());
        const auto predicted = PredictReferences(anchored, *layout, from.data(), from.size());
        ASSERT_TRUE(plain && predicted);
        Bytes plainBytes, predictedBytes;
        ASSERT_TRUE(EncodeApproxPayload(*plain, plainBytes));
        ASSERT_TRUE(EncodeApproxPayload(*predicted, predictedBytes));
        EXPECT_TRUE(ProvePayload(predictedBytes, from.data(), from.size(), to.data(), to.size()));
        EXPECT_LT(predictedBytes.size() * 4, plainBytes.size() * 3)
            << predictedBytes.size() << " against " << plainBytes.size();
    }
}

// The updater predicts a copy chunk by chunk, as its buffers fill; patchbuild predicted it whole.
TEST(ReferencePrediction, GivesTheSameBytesWhateverTheChunks) {
    const Bytes from = SyntheticImage({.kind = ImageKind::kPe32Plus, .base = 0x140000000});
    const Bytes to =
        SyntheticImage({.kind = ImageKind::kPe32Plus, .base = 0x140000000, .insertedAt = 7});
    const auto layout = ImageLayoutOf(from.data(), from.size(), to.data(), to.size());
    ASSERT_TRUE(layout.has_value());
    CopyMap map;
    ASSERT_TRUE(map.Add(0, 0x40, from.size()));
    map.Seal();
    MemoryBytes source(from.data(), from.size());
    ReferencePredictor whole(*layout, map, nullptr), chunked(*layout, map, nullptr);
    Bytes expected = from;
    whole.BeginCopy(0, from.size(), 0x40);
    ASSERT_TRUE(whole.Predict(source, 0, expected.data(), static_cast<std::uint32_t>(from.size())));
    EXPECT_NE(expected, from);
    std::mt19937 random(3);
    for (int round = 0; round < 20; ++round) {
        Bytes bytes = from;
        chunked.BeginCopy(0, from.size(), 0x40);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t length = std::min<std::size_t>(1 + random() % 23, bytes.size() - at);
            ASSERT_TRUE(
                chunked.Predict(source, at, bytes.data() + at, static_cast<std::uint32_t>(length)));
            at += length;
        }
        ASSERT_EQ(bytes, expected) << "round " << round;
    }
}

// New code's literals: branches made absolute by patchbuild are made relative again by the
// updater, whatever the chunks it reads them in, runs one after another.
TEST(ReferencePrediction, LiteralBranchesComeBackWhateverTheChunks) {
    for (const ImageKind kind : {ImageKind::kPe32, ImageKind::kPe32Plus}) {
        const Bytes from = SyntheticImage({.kind = kind});
        const Bytes to = SyntheticImage({.kind = kind, .insertedAt = 3});
        const auto layout = ImageLayoutOf(from.data(), from.size(), to.data(), to.size());
        ASSERT_TRUE(layout.has_value());
        ASSERT_FALSE(layout->newCode.empty());
        const LiteralBranches branches(*layout);
        // Three runs: the start of the code, its middle (one byte past an instruction's start),
        // and a run across the code's end.
        const std::uint64_t code = layout->newCode[0].fileStart,
                            end = code + layout->newCode[0].length;
        const std::pair<std::uint64_t, std::uint64_t> runs[] = {
            {code, 3000}, {code + 4001, 6000}, {end - 700, 1400}};
        Bytes stored;
        for (const auto& [start, length] : runs) {
            Bytes run(to.begin() + start, to.begin() + start + length);
            branches.Absolute(start, run.data(), run.size());
            stored.insert(stored.end(), run.begin(), run.end());
        }
        EXPECT_NE(Bytes(stored.begin(), stored.begin() + 3000),
                  Bytes(to.begin() + code, to.begin() + code + 3000));
        Bytes compressed;
        ASSERT_TRUE(StoreSegment(ApproxStream(StreamContexts::kFew), stored, compressed, nullptr));
        std::mt19937 random(5);
        for (int round = 0; round < 10; ++round) {
            StoredInMemory input(compressed.data(), compressed.size());
            auto decoder = SegmentDecoder::Create(SegmentCodec::kLzma, input);
            ASSERT_NE(decoder, nullptr);
            LiteralBranches reading(*layout);
            for (const auto& [start, length] : runs) {
                Bytes run(length);
                reading.BeginRun(start, length);
                for (std::size_t at = 0; at < length;) {
                    const auto chunk = static_cast<std::uint32_t>(
                        std::min<std::size_t>(1 + random() % 40, length - at));
                    ASSERT_TRUE(reading.Read(*decoder, run.data() + at, chunk));
                    at += chunk;
                }
                EXPECT_EQ(run, Bytes(to.begin() + start, to.begin() + start + length))
                    << "round " << round << ", the run at " << start;
            }
        }
    }
}

TEST(ReferencePrediction, RefusesLayoutsThatCannotHold) {
    const Bytes from = SyntheticImage({.kind = ImageKind::kPe32});
    const Bytes to = SyntheticImage({.kind = ImageKind::kPe32, .insertedAt = 5});
    const DeltaPayload exact = EncodeDelta("p.exe", from, to);
    const ApproxPayload approx =
        ApproximateCopies(exact, from.data(), from.size(), to.data(), to.size());
    const auto layout = ImageLayoutOf(from.data(), from.size(), to.data(), to.size());
    ASSERT_TRUE(layout.has_value());
    const auto good = PredictReferences(approx, *layout, from.data(), from.size());
    ASSERT_TRUE(good.has_value());
    auto loads = [&](const std::function<void(ImageLayout&)>& change) {
        ApproxPayload payload = *good;
        change(*payload.layout);
        Bytes bytes;
        EXPECT_TRUE(EncodeApproxPayload(payload, bytes));
        MemoryBytes archive(bytes.data(), bytes.size());
        return ReadDeltaHeader(archive, 0, static_cast<std::uint32_t>(bytes.size())) != nullptr;
    };
    EXPECT_TRUE(loads([](ImageLayout&) {}));
    const std::pair<const char*, std::function<void(ImageLayout&)>> cases[] = {
        {"an unknown machine", [](ImageLayout& l) { l.machine = static_cast<ImageMachine>(3); }},
        {"an unknown scan kind",
         [](ImageLayout& l) { l.scans[0].kind = static_cast<ScanKind>(9); }},
        {"a region past the old version's end",
         [&](ImageLayout& l) { l.oldRegions.back().fileLength += from.size(); }},
        {"a region past the new version's end",
         [&](ImageLayout& l) { l.newRegions.back().fileStart = to.size(); }},
        {"regions that overlap in memory",
         [](ImageLayout& l) { l.oldRegions[1].address = l.oldRegions[0].address + 1; }},
        {"regions out of file order",
         [](ImageLayout& l) { std::swap(l.newRegions[0].fileStart, l.newRegions[1].fileStart); }},
        {"more file bytes than memory",
         [](ImageLayout& l) { l.oldRegions[0].addressLength = l.oldRegions[0].fileLength - 1; }},
        {"an x86 region beyond 4 GiB",
         [](ImageLayout& l) { l.oldRegions.back().address = 0xFFFFFFF0; }},
        {"scan ranges that overlap", [](ImageLayout& l) { l.scans.push_back(l.scans.back()); }},
        {"two relocation tables",
         [&](ImageLayout& l) {
             l.scans = {{ScanKind::kRelocationTable, 0, 8}, {ScanKind::kRelocationTable, 8, 8}};
         }},
        {"a relocation table longer than the updater reads",
         [&](ImageLayout& l) {
             l.scans = {{ScanKind::kRelocationTable, 0, kMostRelocationTableBytes + 4}};
         }},
        {"an empty scan range", [](ImageLayout& l) { l.scans.back().length = 0; }},
        {"new code past the new version's end",
         [&](ImageLayout& l) { l.newCode.back().length = static_cast<std::uint32_t>(to.size()); }},
        {"new code of another kind",
         [](ImageLayout& l) { l.newCode.back().kind = ScanKind::kPointers; }},
        {"too many regions",
         [](ImageLayout& l) {
             ImageRegion next = l.newRegions.back();
             for (std::uint32_t i = 0; i < kMaxImageRegions; ++i) {
                 next.address += next.addressLength;
                 next.fileStart += next.fileLength;
                 next.fileLength = 0;
                 l.newRegions.push_back(next);
             }
         }},
    };
    for (const auto& [what, change] : cases) EXPECT_FALSE(loads(change)) << what;
}

// Damage anywhere in a payload of the form is refused or fails the step, never a wrong file.
TEST(ReferencePrediction, DamagedPayloadsNeverGiveAWrongFile) {
    for (const bool relocations : {false, true}) {
        const ImageKind kind = relocations ? ImageKind::kPe32 : ImageKind::kPe32Plus;
        const std::uint64_t base = relocations ? 0x400000 : 0x140000000;
        const Bytes from = SyntheticImage({.kind = kind, .base = base, .relocations = relocations});
        const Bytes to = SyntheticImage({.kind = kind,
                                         .base = base,
                                         .insertedAt = 30,
                                         .globalsAdded = 2,
                                         .relocations = relocations});
        const Bytes payload = EncodeBoth(from, to).predicted;
        ASSERT_FALSE(payload.empty());
        std::mt19937 random(11);
        int failed = 0;
        for (int round = 0; round < 300; ++round) {
            Bytes damaged = payload;
            damaged[random() % damaged.size()] ^= static_cast<unsigned char>(1 + random() % 255);
            const auto [result, out] = test::AppliedInMemory(damaged, from);
            if (result == RebuildResult::kDone) {
                EXPECT_EQ(out, to) << "round " << round << (relocations ? ", relocations" : "");
            } else {
                ++failed;
            }
        }
        // Most damage is caught (the rest hit bytes that readers skip, as the names' padding).
        EXPECT_GT(failed, 200) << (relocations ? "relocations" : "");
    }
}

// Bytes that only look like a program: no layout, or one that holds, and no read past the end.
TEST(ReferencePrediction, ImagesThatOnlyLookLikeProgramsGiveNoLayoutOrASoundOne) {
    const Bytes pe = SyntheticImage({.kind = ImageKind::kPe32});
    const Bytes elf = SyntheticImage({.kind = ImageKind::kElf64});
    auto patched = [](Bytes bytes, std::size_t at, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
        return bytes;
    };
    const std::uint32_t table = 0x80 + 24 + 224;  // the PE32 section table
    const std::pair<const char*, Bytes> cases[] = {
        {"a PE cut in its headers", Bytes(pe.begin(), pe.begin() + 0x100)},
        {"a PE cut in its sections", Bytes(pe.begin(), pe.begin() + 0x600)},
        {"a section past the end", patched(pe, table + 20, 0x7FFFFFF0, 4)},
        {"sections overlapping in memory", patched(pe, table + 40 + 12, 0x1000, 4)},
        {"a section table of 65,535 entries", patched(pe, 0x80 + 6, 0xFFFF, 2)},
        {"a header pointer past the end", patched(pe, 0x3C, 0xFFFFFFF0, 4)},
        {"another machine", patched(pe, 0x80 + 4, 0x1C0, 2)},
        {"an ELF of 65,535 segments", patched(elf, 56, 0xFFFF, 2)},
        {"an ELF segment past the end", patched(elf, 64 + 8, 0x7FFFFFF0, 8)},
        {"an ELF for another machine", patched(elf, 18, 40, 2)},
        {"an ELF cut short", Bytes(elf.begin(), elf.begin() + 100)},
    };
    for (const auto& [what, bytes] : cases) {
        for (const Bytes* other : {&pe, &elf}) {
            const auto layout =
                ImageLayoutOf(bytes.data(), bytes.size(), other->data(), other->size());
            if (layout) {
                EXPECT_TRUE(layout->Holds(bytes.size(), other->size())) << what;
            }
        }
    }
    EXPECT_FALSE(ImageLayoutOf(pe.data(), pe.size(), elf.data(), elf.size()).has_value())
        << "two kinds of image";
    const Bytes data = test::RandomBytes(20000, 4);
    EXPECT_FALSE(ImageLayoutOf(data.data(), data.size(), data.data(), data.size()).has_value());
}

}  // namespace
}  // namespace kestrane
