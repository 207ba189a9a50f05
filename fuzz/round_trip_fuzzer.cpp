// Encodes a pair of versions made from the input in every payload form, as patchbuild would, and
// applies each payload with the updater's reader and interpreter: the result must be the new
// version exactly. The old version is taken from the input; the new one is the old one changed by
// an edit script, also from the input, of the kinds real releases make (bytes inserted, removed,
// addresses moved by a little, blocks moved).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "format/write/approx_payload.h"
#include "format/write/payload_writer.h"
#include "tools/approx_encoder.h"
#include "tools/delta_encoder.h"
#include "tools/step_proof.h"

namespace {

using kestrane::Bytes;

constexpr std::size_t kMostOld = 1 << 13;

// The new version: `old` edited by the script, four bytes an edit.
Bytes Edited(const Bytes& old, const std::uint8_t* script, std::size_t size) {
    Bytes edited = old;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const unsigned kind = script[i] % 4;
        const std::size_t at =
            edited.empty() ? 0 : (script[i + 1] | script[i + 2] << 8) % edited.size();
        const std::size_t amount = script[i + 3];
        switch (kind) {
            case 0:  // bytes inserted
                edited.insert(edited.begin() + at, amount % 32 + 1, script[i + 3]);
                break;
            case 1:  // bytes removed
                edited.erase(edited.begin() + at,
                             edited.begin() + std::min(edited.size(), at + amount % 32 + 1));
                break;
            case 2:  // a 32-bit address moved by a little
                if (at + 4 <= edited.size()) {
                    std::uint32_t value = 0;
                    for (int b = 0; b < 4; ++b) value |= std::uint32_t{edited[at + b]} << (8 * b);
                    value += amount * 16;
                    for (int b = 0; b < 4; ++b)
                        edited[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
                }
                break;
            default: {  // a block moved to the end
                const std::size_t end = std::min(edited.size(), at + amount * 8);
                const Bytes block(edited.begin() + at, edited.begin() + end);
                edited.insert(edited.end(), block.begin(), block.end());
                break;
            }
        }
    }
    return edited;
}

void MustRebuild(const Bytes& payload, const Bytes& from, const Bytes& to, const char* form) {
    if (!kestrane::ProvePayload(payload, from.data(), from.size(), to.data(), to.size())) {
        std::fprintf(stderr, "the %s payload does not rebuild the new version\n", form);
        std::abort();
    }
}

// A layout of the kind patchbuild reads from program headers, made from the input: each version
// one section or two, code then data, at a base that may move.
kestrane::ImageLayout LayoutFor(const Bytes& from, const Bytes& to, std::uint8_t choice) {
    using kestrane::ImageRegion;
    kestrane::ImageLayout layout;
    layout.machine = choice % 2 == 0 ? kestrane::ImageMachine::kX86 : kestrane::ImageMachine::kX64;
    layout.oldBase = 0x400000;
    layout.newBase = choice % 4 < 2 ? 0x400000 : 0x10000000;
    auto regions = [&](std::size_t size, std::uint64_t base) {
        const auto half = static_cast<std::uint32_t>(size / 2);
        const auto rest = static_cast<std::uint32_t>(size - half);
        std::vector<ImageRegion> list;
        if (choice % 8 < 4) {
            list.push_back({0, static_cast<std::uint32_t>(size), base + 0x1000,
                            static_cast<std::uint32_t>(size)});
        } else {
            list.push_back({0, half, base + 0x1000, half});
            list.push_back({half, rest, base + 0x1000 + half + 0x800 * (choice % 3), rest + 64});
        }
        return list;
    };
    layout.oldRegions = regions(from.size(), layout.oldBase);
    layout.newRegions = regions(to.size(), layout.newBase);
    // The old version's last quarter may be its relocation table: whatever bytes the input gave.
    const auto half = static_cast<std::uint32_t>(from.size() / 2);
    const auto table = choice % 128 < 64 ? static_cast<std::uint32_t>(from.size() / 4) : 0;
    const auto dataEnd = static_cast<std::uint32_t>(from.size() - table);
    if (half > 0)
        layout.scans.push_back(
            {choice % 32 < 16 ? kestrane::ScanKind::kCode : kestrane::ScanKind::kCodeWithAddresses,
             0, half});
    if (dataEnd > half)
        layout.scans.push_back(
            {choice % 16 < 8 ? kestrane::ScanKind::kPointers : kestrane::ScanKind::kAddressTable,
             half, dataEnd - half});
    if (table > 0) layout.scans.push_back({kestrane::ScanKind::kRelocationTable, dataEnd, table});
    const auto newHalf = static_cast<std::uint32_t>(to.size() / 2);
    if (newHalf > 0 && choice % 64 < 32)
        layout.newCode.push_back({kestrane::ScanKind::kCode, 0, newHalf});
    return layout;
}

}  // namespace

// The forms, one an input (encoding every form of every input would spend the run on the coders).
constexpr int kForms = 8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int form = data[0] % kForms;
    const std::size_t oldSize =
        std::min<std::size_t>((data[1] | data[2] << 8) % (size - 2), kMostOld);
    const Bytes from(data + 3, data + 3 + oldSize);
    const Bytes to = Edited(from, data + 3 + oldSize, size - 3 - oldSize);
    const kestrane::DeltaPayload exact = kestrane::EncodeDelta("f.bin", from, to);
    Bytes payload;
    if (form < 3) {
        const kestrane::PayloadForm forms[] = {kestrane::kPlainForm, kestrane::kGzipForm,
                                               kestrane::kLzmaForm};
        if (!kestrane::EncodeDeltaPayload(exact, forms[form], payload)) std::abort();
        MustRebuild(payload, from, to, "exact");
        return 0;
    }
    // The approximate-copy form under each rule of continuing copies, each difference layout.
    const unsigned bridge = form % 2 == 0 ? 50 : 100;
    const auto layout =
        form < 5 ? kestrane::ApproxDifferences::kZeroRuns : kestrane::ApproxDifferences::kBytes;
    kestrane::ApproxPayload approx =
        kestrane::ApproximateCopies(exact, from.data(), from.size(), to.data(), to.size(), bridge);
    if (data[1] % 2 == 0)
        approx = kestrane::WithPayingCopies(approx, from.data(), from.size(), to.data(), to.size());
    if (form == 7) {
        // With references predicted, under a layout made from the input.
        const kestrane::ImageLayout image = LayoutFor(from, to, data[1] ^ data[2]);
        if (from.empty() || to.empty() || !image.Holds(from.size(), to.size())) return 0;
        const auto predicted = kestrane::PredictReferences(approx, image, from.data(), from.size(),
                                                           kestrane::ScanRanges::kAsGiven);
        if (!predicted) return 0;
        if (!kestrane::EncodeApproxPayload(*predicted, payload)) std::abort();
        MustRebuild(payload, from, to, "predicted-reference");
        return 0;
    }
    if (!kestrane::EncodeApproxPayload(approx, payload, nullptr, layout)) std::abort();
    MustRebuild(payload, from, to, "approximate-copy");
    return 0;
}
