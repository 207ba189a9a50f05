/*
 * Builds a payload of the approximate-copy form from a whole ApproxPayload. The copies become
 * three varint columns, and the differences are kept as bytes or turned into zero runs. These
 * streams and the literals are compressed one by one and joined into the data segment. The control
 * block then takes the payload's fields, the copy count, each stored stream's length and, for
 * predicted references, the images' layout, and is compressed and assembled with the data. The
 * quick sizes build the same streams but only estimate their compressed sizes.
 */
#include "format/write/approx_payload.h"

#include <algorithm>

#include "format/archive_format.h"
#include "format/write/segment_encoder.h"
#include "format/varint.h"
#include "format/write/zero_runs.h"

namespace kestrane {
namespace {

// The five streams before compression; the literals are the payload's own.
struct PlainStreams {
    Bytes columns[3];
    Bytes differences;
    // A reference to the payload's literals: the struct must not outlive the payload it was built
    // from.
    const Bytes& literals;
    // Indexes 0 to 2 are the columns, 3 is the differences, and anything higher is the literals.
    const Bytes& operator[](std::size_t i) const {
        return i < 3 ? columns[i] : i == 3 ? differences : literals;
    }
};

SegmentCoding CodingOf(std::size_t stream, ApproxDifferences layout) {
    return ApproxStream(stream == static_cast<std::size_t>(ApproxStream::kDifferences) &&
                                layout == ApproxDifferences::kZeroRuns
                            ? StreamContexts::kPairs
                            : StreamContexts::kFew);
}

PlainStreams PlainStreamsOf(const ApproxPayload& payload, ApproxDifferences layout) {
    PlainStreams plain{{},
                       layout == ApproxDifferences::kZeroRuns ? ZeroRunsOf(payload.differences)
                                                              : payload.differences,
                       payload.literals};
    for (const ApproxCopy& copy : payload.copies) {
        AppendVarint(plain.columns[0], copy.copyLength);
        AppendVarint(plain.columns[1], copy.literalLength);
        // Steps may be negative, so they are zigzag coded: a step of -2 is stored as 3.
        AppendVarint(plain.columns[2], ZigZag(copy.offsetStep));
    }
    return plain;
}

void AppendRegions(Bytes& out, const std::vector<ImageRegion>& regions) {
    // A count, then four varints per region; the reader must take them in the same order.
    AppendVarint(out, regions.size());
    for (const ImageRegion& region : regions) {
        AppendVarint(out, region.fileStart);
        AppendVarint(out, region.fileLength);
        AppendVarint(out, region.address);
        AppendVarint(out, region.addressLength);
    }
}

// The images' layout, after the stream lengths (format/read/payload_reader.cpp reads it).
void AppendImageLayout(Bytes& out, const ImageLayout& layout) {
    AppendVarint(out, static_cast<std::uint32_t>(layout.machine));
    AppendVarint(out, layout.oldBase);
    AppendVarint(out, layout.newBase);
    AppendRegions(out, layout.oldRegions);
    AppendRegions(out, layout.newRegions);
    // Both range lists share one layout: a count, then kind, file start and length for each range.
    for (const std::vector<ScanRange>* ranges : {&layout.scans, &layout.newCode}) {
        AppendVarint(out, ranges->size());
        for (const ScanRange& scan : *ranges) {
            AppendVarint(out, static_cast<std::uint32_t>(scan.kind));
            AppendVarint(out, scan.fileStart);
            AppendVarint(out, scan.length);
        }
    }
}

}  // namespace

std::uint64_t QuickApproxPayloadSize(const ApproxPayload& payload) {
    // The estimate always assumes the zero-run layout, whichever layout is later written.
    const PlainStreams plain = PlainStreamsOf(payload, ApproxDifferences::kZeroRuns);
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < kApproxStreamCount; ++i) {
        size += QuickStoredSize(CodingOf(i, ApproxDifferences::kZeroRuns), plain[i]);
    }
    return size;
}

std::uint64_t QuickApproxDifferencesSize(const Bytes& differences) {
    constexpr auto kDifferences = static_cast<std::size_t>(ApproxStream::kDifferences);
    return QuickStoredSize(CodingOf(kDifferences, ApproxDifferences::kZeroRuns),
                           ZeroRunsOf(differences));
}

bool EncodeApproxPayload(const ApproxPayload& payload, Bytes& out, ProgressCounter* progress,
                         ApproxDifferences layout) {
    // Predicted references are a form of the zero-run layout only.
    if (payload.layout.has_value() && layout != ApproxDifferences::kZeroRuns) return false;
    const PlainStreams plain = PlainStreamsOf(payload, layout);
    Bytes data, stored[kApproxStreamCount];
    for (std::size_t i = 0; i < kApproxStreamCount; ++i) {
        // StoreSegment also decodes the stored bytes and compares them with the plain ones, so a
        // coder fault fails the whole payload.
        if (!StoreSegment(CodingOf(i, layout), plain[i], stored[i], progress)) return false;
        // Literals are new code or data: which contexts suit them depends on the program (the
        // defaults are 1% smaller on the two largest bench pairs, up to 0.2% larger on the small
        // ones), so both are tried; the stream's header says which.
        if (i == static_cast<std::size_t>(ApproxStream::kLiterals)) {
            Bytes withCode;
            if (!StoreSegment(ApproxStream(StreamContexts::kCode), plain[i], withCode, progress))
                return false;
            // On a tie, the first coding is kept.
            if (withCode.size() < stored[i].size()) stored[i] = std::move(withCode);
        }
        // An empty stream is its header alone: the coder's closing bytes would follow the
        // stream's declared end.
        if (plain[i].empty()) stored[i].resize(kLzmaHeaderSize);
        // Streams go into the data segment in index order, back to back; the lengths written to
        // the control block are what separate them.
        data.insert(data.end(), stored[i].begin(), stored[i].end());
    }
    PayloadFields fields = payload;
    // Source 0 is the data segment as stored: the streams.
    fields.sources[0].length = static_cast<std::uint32_t>(data.size());
    // The copy count stands as the instruction count for the control fields.
    Bytes control = EncodeControlFields(fields, !data.empty(),
                                        static_cast<std::uint32_t>(payload.copies.size()));
    // The copy count follows the fields, then one stored length per stream, taken after any empty
    // stream was cut to its header.
    AppendVarint(control, static_cast<std::uint32_t>(payload.copies.size()));
    for (const Bytes& stream : stored)
        AppendVarint(control, static_cast<std::uint32_t>(stream.size()));
    const bool predicted = payload.layout.has_value();
    if (predicted) AppendImageLayout(control, *payload.layout);
    Bytes storedControl;
    if (!StoreSegment(ApproxStream(StreamContexts::kFew), control, storedControl, progress))
        return false;
    AssemblePayload(fields,
                    predicted                                ? kApproxReferencesForm
                    : layout == ApproxDifferences::kZeroRuns ? kApproxForm
                                                             : kApproxBytesForm,
                    data, storedControl, out);
    return true;
}

}  // namespace kestrane
