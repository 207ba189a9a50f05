// Writes real archives into a folder, as seeds for the archive loader's fuzz target.
#include <cstdio>
#include <string>
#include <utility>

#include "tests/support/fixtures.h"
#include "format/archive_format.h"
#include "format/write/payload_writer.h"
#include "tools/approx_encoder.h"
#include "tests/support/synthetic_image.h"
#include "tools/delta_encoder.h"
#include "tools/image_layout.h"

using namespace kestrane;
using namespace kestrane::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    WorkedExample w = MakeWorkedExample();
    WriteBytes(folder + "/worked.kpa", w.archive);
    // v2 differs from v1 in one bit at offset 50, and v3 is v1 with 30 'z' bytes inserted at
    // offset 20, so v1 and v2 hold 200 bytes and v3 holds 230.
    Bytes v1 = RandomBytes(200, 1), v2 = v1, v3 = v1;
    v2[50] ^= 1;
    v3.insert(v3.begin() + 20, 30, 'z');
    // Two chains in one archive: a.bin steps through v1, v2 and v3, and sub\b.bin steps backwards
    // from v2 to v1, each chain ending in its final record.
    WriteBytes(folder + "/chain.kpa",
               EncodeArchive(ChainRecords({{"a.bin", {v1, v2, v3}}, {"sub\\b.bin", {v2, v1}}})));
    WriteBytes(folder + "/final.kpa", EncodeArchive(ChainRecords({{"only.txt", {v1}}})));
    // This is the v1-to-v3 step with its first source's sequential field set to 0, written below
    // uncompressed in a single record that carries v3's digest.
    DeltaPayload nonSequential = PrefixSuffixStep("n.bin", v1, v3);
    nonSequential.sources[0].sequential = 0;
    WriteBytes(
        folder + "/nonsequential.kpa",
        EncodeArchive({{"n.bin", {}, "1 --> 2", Md5Of(v3), EncodeDeltaPayload(nonSequential)}}));
    // The compressed forms, one with a non-sequential data segment.
    for (const auto& [form, name] : {std::pair{kGzipForm, "gzip"}, std::pair{kLzmaForm, "lzma"}}) {
        Bytes step1, step2;
        // If either compressed encoding fails, the program exits with 1, and the seeds written
        // before it stay in the folder.
        if (!EncodeDeltaPayload(PrefixSuffixStep("c.bin", v1, v2), form, step1) ||
            !EncodeDeltaPayload(nonSequential, form, step2)) {
            return 1;
        }
        // The final record gives c.bin at version 2 with v2's digest, while n.bin's step has no
        // final record in this archive.
        WriteBytes(folder + "/" + name + ".kpa",
                   EncodeArchive({{"c.bin", {}, "1 --> 2", Md5Of(v2), step1},
                                  {"n.bin", {}, "1 --> 2", Md5Of(v3), step2},
                                  {"c.bin", {}, "2", Md5Of(v2), {}}}));
    }
    // The approximate-copy form, and the versions absent and any (a creation, a removal, a repair).
    Bytes approx, creation, removal, repair;
    // The approximate payload is built from the copies of the exact v1-to-v3 delta, checked
    // against both versions' bytes.
    const DeltaPayload exact = EncodeDelta("c.bin", v1, v3);
    if (!EncodeApproxPayload(ApproximateCopies(exact, v1.data(), v1.size(), v3.data(), v3.size()),
                             approx)) {
        return 1;
    }
    // The lengths 200 and 230 are the sizes of v2 and v3, and each payload takes the digest of the
    // content it makes.
    creation = EncodeDeltaPayload(MakeCreationPayload("new.bin", v2.data(), 200, Md5Of(v2)));
    repair = EncodeDeltaPayload(MakeRepairPayload("c.bin", v3.data(), 230, Md5Of(v3)));
    // Removing old.bin takes v1's digest and its 200 bytes as the version removed, and its step
    // record names kAbsentDigest as the result.
    removal = EncodeDeltaPayload(MakeRemovalPayload("old.bin", Md5Of(v1), 200));
    WriteBytes(folder + "/approx.kpa",
               EncodeArchive({{"c.bin", {}, "1 --> 2", Md5Of(v3), approx},
                              {"new.bin", {}, "1 --> 2", Md5Of(v2), creation},
                              {"old.bin", {}, "1 --> 2", kAbsentDigest, removal},
                              {"c.bin", {}, "repair --> 2", Md5Of(v3), repair},
                              {"c.bin", {}, "2", Md5Of(v3), {}},
                              {"old.bin", {}, "2", kAbsentDigest, {}}}));
    // Predicted references, between two releases of a small program.
    {
        const Bytes from =
            SyntheticImage({.kind = ImageKind::kPe32Plus, .functions = 20, .relocations = true});
        const Bytes to = SyntheticImage(
            {.kind = ImageKind::kPe32Plus, .functions = 20, .insertedAt = 5, .relocations = true});
        // If the two images yield no layout, or no prediction is made, or encoding fails, the
        // program exits with 1.
        const auto layout = ImageLayoutOf(from.data(), from.size(), to.data(), to.size());
        if (!layout) return 1;
        const auto predicted =
            PredictReferences(ApproximateCopies(EncodeDelta("p.exe", from, to), from.data(),
                                                from.size(), to.data(), to.size()),
                              *layout, from.data(), from.size(), ScanRanges::kAsGiven);
        Bytes payload;
        if (!predicted || !EncodeApproxPayload(*predicted, payload)) return 1;
        WriteBytes(folder + "/predicted.kpa",
                   EncodeArchive({{"p.exe", {}, "1 --> 2", Md5Of(to), payload},
                                  {"p.exe", {}, "2", Md5Of(to), {}}}));
    }
    // Many records whose control blocks each decode to about 1 MiB of instructions: the shape of
    // an archive built to exhaust memory across records (within the fuzzer's input length).
    for (const auto& [form, name] :
         {std::pair{kGzipForm, "gzip-heavy"}, std::pair{kLzmaForm, "lzma-heavy"}}) {
        DeltaPayload heavy = MakeStepPayload("t.bin", {}, v1, Md5Of(Bytes{}), 0, {});
        // The 340,000 identical instructions compress to very little, although the comment above
        // puts their decoded size near 1 MiB.
        heavy.instructions.assign(340000, DeltaInstruction{1, 0, 0});
        Bytes payload;
        if (!EncodeDeltaPayload(heavy, form, payload)) return 1;
        // Four step records share one payload, so a loader that decodes each record decodes the
        // large block four times; the final record names the digest of empty content.
        std::vector<ArchiveRecord> records(4, ArchiveRecord{"t.bin", {}, "1 --> 2", {}, payload});
        records.push_back({"t.bin", {}, "2", Md5Of(Bytes{}), {}});
        WriteBytes(folder + "/" + name + ".kpa", EncodeArchive(records));
    }
    return 0;
}
