#pragma once
// The layout of the patch archive and of the delta payloads inside it, in one place: the loader,
// the payload reader, the listing and patchbuild's writer all take their numbers from here. To
// change the format, start here.
#include <cstddef>
#include <cstdint>

#include "digest/md5.h"

namespace kestrane {

// The scratch file that receives each step's output in the installation folder; no target may
// have its name.
constexpr char kScratchFileName[] = "_a_._b_";

// The container, little-endian: a 32-bit record count, then a table of one (offset, length) entry
// per record, offsets from the archive's start. Records, names and comments start at multiples of
// kArchiveAlignment.
constexpr std::uint32_t kRecordCountSize = 4;
constexpr std::uint32_t kTableEntrySize = 8;
constexpr std::uint32_t kTableEntryLengthAt = 4;
constexpr std::uint32_t kArchiveAlignment = 4;

// A record: this header, then the delta payload (none for a final record).
constexpr std::uint32_t kRecordHeaderSize = 32;
constexpr std::uint32_t kRecordNameOffsetAt = 0;  // a string: a length byte, the bytes, a NUL
constexpr std::uint32_t kRecordTimeLowAt = 4;
constexpr std::uint32_t kRecordTimeHighAt = 8;
constexpr std::uint32_t kRecordCommentOffsetAt = 12;
constexpr std::uint32_t kRecordDigestAt = 16;

// The payload, the xdelta 1.1 delta format: a big-endian header, the two file names, the data
// segment, the control block, and a trailer with the control block's offset and the magic again.
constexpr char kPayloadMagic[] = "%XDZ004%";
constexpr std::uint32_t kPayloadMagicSize = 8;
constexpr std::uint32_t kPayloadFlagsAt = 8;
constexpr std::uint32_t kPayloadFromNameLengthAt = 12;
constexpr std::uint32_t kPayloadToNameLengthAt = 14;
constexpr std::uint32_t kPayloadHeaderSize = 32;
constexpr std::uint32_t kPayloadTrailerSize = 12;
// The trailer starts with the control block's offset from the payload's start, big-endian.
constexpr std::uint32_t kPayloadControlOffsetSize = 4;
constexpr std::uint32_t kPayloadFlagsNone = 0;  // nothing compressed
// The compressed forms. With either flag the data segment and the control block are each one
// compressed stream, stored where the plain bytes would be; the control offset and the trailer
// are as in the plain form, and every field inside the streams is as in the plain form. Other
// flag bits carry no meaning for the updater.
//  - gzip: xdelta 1.1's own compressed form, each segment one gzip member.
//  - LZMA: ours, each segment in the .lzma layout: 5 bytes of coder properties, the decoded
//    length as a 64-bit little-endian number, then the LZMA stream. xdelta 1.1 never sets it.
constexpr std::uint32_t kPayloadFlagGzip = 0x00000008;
constexpr std::uint32_t kPayloadFlagLzma = 0x00000100;
// The approximate-copy form, ours (format/write/approx_payload.h): the control block is an LZMA
// stream as in the LZMA form, holding the plain fields and, in place of the instructions, the
// stored lengths of five streams; the data segment is those five LZMA streams one after another.
constexpr std::uint32_t kPayloadFlagApprox = 0x00000200;
// With the approximate-copy flag: the difference stream holds zero runs (format/write/zero_runs.h)
// in place of the difference bytes. Without it, the bit means nothing.
constexpr std::uint32_t kPayloadFlagZeroRuns = 0x00000400;
// With the approximate-copy and zero-run flags: the control block ends with the layout of a program
// image (format/read/reference_prediction.h), and the references that the copies carry are
// predicted from where the copies put their targets before the differences are added. Without
// them, the bit means nothing.
constexpr std::uint32_t kPayloadFlagReferences = 0x00000800;
// A payload's layout: instructions (xdelta 1.1's own), or the approximate-copy form's streams.
enum class PayloadLayout { kInstructions, kApproxCopies };
// How each of a payload's segments is stored.
enum class SegmentCodec { kNone, kGzip, kLzma };
// The form a payload's flags announce: its layout and its segments' codec (for approximate copies,
// always LZMA), and whether the difference stream holds zero runs (approximate copies only).
struct PayloadForm {
    PayloadLayout layout = PayloadLayout::kInstructions;
    SegmentCodec codec = SegmentCodec::kNone;
    bool zeroRuns = false;
    bool references = false;  // approximate copies whose references are predicted
    bool operator==(const PayloadForm&) const = default;
};
inline constexpr PayloadForm kPlainForm{};
inline constexpr PayloadForm kGzipForm{PayloadLayout::kInstructions, SegmentCodec::kGzip};
inline constexpr PayloadForm kLzmaForm{PayloadLayout::kInstructions, SegmentCodec::kLzma};
inline constexpr PayloadForm kApproxForm{PayloadLayout::kApproxCopies, SegmentCodec::kLzma, true};
inline constexpr PayloadForm kApproxReferencesForm{PayloadLayout::kApproxCopies,
                                                   SegmentCodec::kLzma, true, true};
// The approximate-copy form as its first archives wrote it: the differences byte for byte.
inline constexpr PayloadForm kApproxBytesForm{PayloadLayout::kApproxCopies, SegmentCodec::kLzma};

// The form of a payload's flags; false when they announce two forms at once.
inline bool PayloadFormOfFlags(std::uint32_t flags, PayloadForm& form) {
    switch (flags & (kPayloadFlagGzip | kPayloadFlagLzma | kPayloadFlagApprox)) {
        case 0:
            form = kPlainForm;
            return true;
        case kPayloadFlagGzip:
            form = kGzipForm;
            return true;
        case kPayloadFlagLzma:
            form = kLzmaForm;
            return true;
        case kPayloadFlagApprox:
            if ((flags & kPayloadFlagZeroRuns) == 0) {
                form = kApproxBytesForm;
            } else {
                form = (flags & kPayloadFlagReferences) != 0 ? kApproxReferencesForm : kApproxForm;
            }
            return true;
        default:
            return false;
    }
}
// The flags that announce a form.
inline std::uint32_t FlagsOfPayloadForm(const PayloadForm& form) {
    if (form.layout == PayloadLayout::kApproxCopies)
        return kPayloadFlagApprox | (form.zeroRuns ? kPayloadFlagZeroRuns : 0) |
               (form.zeroRuns && form.references ? kPayloadFlagReferences : 0);
    switch (form.codec) {
        case SegmentCodec::kGzip:
            return kPayloadFlagGzip;
        case SegmentCodec::kLzma:
            return kPayloadFlagLzma;
        case SegmentCodec::kNone:
            break;
    }
    return kPayloadFlagsNone;
}

// The approximate-copy form's streams, in their order in the data segment.
enum class ApproxStream { kCopyLengths, kLiteralLengths, kOffsetSteps, kDifferences, kLiterals };
constexpr std::size_t kApproxStreamCount = 5;
// Its streams' LZMA dictionaries are at most this large, so that the updater holds them all
// within its memory bound.
constexpr std::uint32_t kApproxMaxDictionary = 2u << 20;
constexpr std::uint32_t kLzmaPropertiesSize = 5;
constexpr std::uint32_t kLzmaHeaderSize = kLzmaPropertiesSize + 8;
// The largest LZMA dictionary the updater accepts: the decoder holds one dictionary in memory.
constexpr std::uint32_t kLzmaMaxDictionary = 8u << 20;
// The control block starts with this tag and its own length, both 32-bit big-endian.
constexpr std::uint32_t kControlTag = 0x00008003;
constexpr std::uint32_t kControlPrefixSize = 8;
// The length that the writer of this format records after the tag (readers skip it): a fixed
// part, then per source and per instruction, plus each source name rounded up to 4 bytes.
constexpr std::uint32_t kControlRecordFixedSize = 112;
constexpr std::uint32_t kControlRecordSourceSize = 48;
constexpr std::uint32_t kControlRecordInstructionSize = 16;
// A compressed control block may decode to at most this many times its stored size plus 1 MiB:
// real ones shrink two to four times; more is a stream built to spend the updater's time.
constexpr std::size_t kMaxControlGrowth = 32;
constexpr std::size_t kControlGrowthAllowance = std::size_t{1} << 20;
// The largest length, offset or archive position the format's 32-bit fields hold.
inline constexpr std::uint64_t kFormatLimit = 0xFFFFFFFFu;
// The name the data segment has as source 0 of a step.
constexpr char kDataSegmentSourceName[] = "(patch data)";

// Two digests that no content has in practice extend the versions an archive names (files added
// and removed, and repair). An archive that uses neither is exactly the plain format.
// The version of a file that does not exist: a step from it (a payload whose only source is the
// data segment) creates the file, a step to it removes the file (kept as its backup), and a final
// record of it is met when the file is missing.
inline constexpr Digest kAbsentDigest{};
// As the version a step starts from (source 1's digest; the step reads nothing of the file): any
// version of the file that no other record of the target names. Never a version a step leads to.
inline constexpr Digest kAnyDigest = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline bool IsAbsentDigest(const Digest& digest) {
    return digest == kAbsentDigest;
}
inline bool IsAnyDigest(const Digest& digest) {
    return digest == kAnyDigest;
}

}  // namespace kestrane
