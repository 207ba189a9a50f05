/*
 * Builds delta payloads and encodes them. The Make functions fill a DeltaPayload for a step, a
 * creation, a repair or a removal, with SetStepSources giving source 0 as the data segment and
 * source 1 as the target's earlier state. EncodeDeltaPayload turns the fields and instructions
 * into a control block. It compresses that block and the data with one coding through
 * StoreSegment, which checks each result by decoding it. AssemblePayload then wraps both in the
 * payload's header, names and trailer.
 */
#include "format/write/payload_writer.h"

#include <algorithm>
#include <cstring>

#include "format/archive_format.h"
#include "format/read/segment_decoder.h"
#include "format/varint.h"
#include "format/write/segment_encoder.h"

namespace kestrane {
namespace {

void AppendBigEndian16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

void AppendBigEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

void AppendText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

// Must follow any change to payload.data, whose digest and length source 0 records. Source 0 is
// marked as data and sequential, and source 1 as neither.
void SetStepSources(DeltaPayload& payload, const std::string& targetName, const Digest& fromDigest,
                    std::uint32_t fromLength) {
    payload.fromName = targetName;
    payload.toName = targetName;
    payload.sources.clear();
    payload.sources.push_back({kDataSegmentSourceName, Md5Of(payload.data),
                               static_cast<std::uint32_t>(payload.data.size()), 1, 1});
    payload.sources.push_back({targetName, fromDigest, fromLength, 0, 0});
}

DeltaPayload MakeStepPayload(const std::string& targetName, const Bytes& data,
                             const Bytes& fromVersion, const Digest& toDigest,
                             std::uint32_t toLength, std::vector<DeltaInstruction> instructions) {
    DeltaPayload payload;
    payload.data = data;
    SetStepSources(payload, targetName, Md5Of(fromVersion),
                   static_cast<std::uint32_t>(fromVersion.size()));
    payload.instructions = std::move(instructions);
    payload.toDigest = toDigest;
    payload.toLength = toLength;
    return payload;
}

DeltaPayload MakeCreationPayload(const std::string& targetName, const unsigned char* content,
                                 std::uint32_t length, const Digest& toDigest) {
    DeltaPayload payload;
    // The content is both the data segment and the whole new version.
    payload.data.assign(content, content + length);
    SetStepSources(payload, targetName, kAbsentDigest, 0);
    // Drops the target's source: a creation reads nothing but its data.
    payload.sources.resize(1);
    // One instruction copies all of source 0 from offset 0; empty content needs none.
    if (length > 0) payload.instructions.push_back({0, 0, length});
    payload.toDigest = toDigest;
    payload.toLength = length;
    return payload;
}

DeltaPayload MakeRepairPayload(const std::string& targetName, const unsigned char* content,
                               std::uint32_t length, const Digest& toDigest) {
    DeltaPayload payload = MakeCreationPayload(targetName, content, length, toDigest);
    // Puts the target's source back, now with kAnyDigest and length 0, so a repair has two sources
    // where a creation has one.
    SetStepSources(payload, targetName, kAnyDigest, 0);
    return payload;
}

DeltaPayload MakeRemovalPayload(const std::string& targetName, const Digest& fromDigest,
                                std::uint32_t fromLength) {
    DeltaPayload payload;
    // With no data, source 0 records the empty data segment's digest and a length of 0.
    SetStepSources(payload, targetName, fromDigest, fromLength);
    payload.toDigest = kAbsentDigest;
    payload.toLength = 0;
    return payload;
}

namespace {

// The control block in its plain form.
Bytes EncodeControlBlock(const DeltaPayload& payload) {
    Bytes out = EncodeControlFields(payload, !payload.data.empty(),
                                    static_cast<std::uint32_t>(payload.instructions.size()));
    // After the fields come the instruction count, then source index, offset and length for each
    // instruction.
    AppendVarint(out, static_cast<std::uint32_t>(payload.instructions.size()));
    for (const DeltaInstruction& instruction : payload.instructions) {
        AppendVarint(out, instruction.sourceIndex);
        AppendVarint(out, instruction.offset);
        AppendVarint(out, instruction.length);
    }
    return out;
}

}  // namespace

Bytes EncodeControlFields(const PayloadFields& payload, bool hasData,
                          std::uint32_t instructionCount) {
    Bytes out;
    out.reserve(64 + payload.sources.size() * 48 + instructionCount * 8);
    std::uint32_t recordSize =
        kControlRecordFixedSize +
        kControlRecordSourceSize * static_cast<std::uint32_t>(payload.sources.size()) +
        kControlRecordInstructionSize * instructionCount;
    // Each name counts rounded up to a multiple of 4: a 2-byte name adds 4, and a 5-byte name adds
    // 8.
    for (const DeltaSource& source : payload.sources) recordSize += (source.name.size() + 3) & ~3u;
    // The tag and the declared size are big-endian; the fields after them are varints, with each
    // name led by a one-byte length.
    AppendBigEndian32(out, kControlTag);
    AppendBigEndian32(out, recordSize);
    out.insert(out.end(), payload.toDigest.begin(), payload.toDigest.end());
    AppendVarint(out, payload.toLength);
    AppendVarint(out, hasData ? 1 : 0);
    AppendVarint(out, static_cast<std::uint32_t>(payload.sources.size()));
    for (const DeltaSource& source : payload.sources) {
        out.push_back(static_cast<unsigned char>(source.name.size()));
        AppendText(out, source.name);
        out.insert(out.end(), source.digest.begin(), source.digest.end());
        AppendVarint(out, source.length);
        AppendVarint(out, source.isData);
        AppendVarint(out, source.sequential);
    }
    return out;
}

bool StoreSegment(const SegmentCoding& coding, const Bytes& plain, Bytes& stored,
                  ProgressCounter* progress) {
    if (!CompressSegment(coding, plain, stored, progress)) return false;
    // No decoder is made for uncompressed bytes, so they go unchecked.
    if (coding.codec == SegmentCodec::kNone) return true;
    StoredInMemory input(stored.data(), stored.size());
    Bytes decoded;
    // Decoding is capped at the plain size, so a stream that decodes longer fails, as does one
    // that decodes differently.
    return SegmentDecoder::Create(coding.codec, input)->ReadToEnd(decoded, plain.size()) &&
           decoded == plain;
}

std::uint64_t QuickLzmaPayloadSize(const DeltaPayload& payload) {
    const Bytes control = EncodeControlBlock(payload);
    // The estimate is never more than the two segments stored plain.
    return std::min<std::uint64_t>(
        QuickStoredSize(InstructionSegments(SegmentCodec::kLzma), payload.data) +
            QuickStoredSize(InstructionSegments(SegmentCodec::kLzma), control),
        payload.data.size() + control.size());
}

bool EncodeDeltaPayload(const DeltaPayload& payload, const PayloadForm& form, Bytes& out,
                        ProgressCounter* progress) {
    Bytes data, control;
    // The data and the control block share one coding, taken from the form's codec.
    const SegmentCoding coding = InstructionSegments(form.codec);
    if (!StoreSegment(coding, payload.data, data, progress) ||
        !StoreSegment(coding, EncodeControlBlock(payload), control, progress)) {
        return false;
    }
    AssemblePayload(payload, form, data, control, out);
    return true;
}

void AssemblePayload(const PayloadFields& payload, const PayloadForm& form, const Bytes& data,
                     const Bytes& control, Bytes& out) {
    out.clear();
    out.reserve(64 + payload.fromName.size() + payload.toName.size() + data.size() +
                control.size());
    AppendText(out, kPayloadMagic);
    AppendBigEndian32(out, FlagsOfPayloadForm(form));
    AppendBigEndian16(out, static_cast<std::uint32_t>(payload.fromName.size()));
    AppendBigEndian16(out, static_cast<std::uint32_t>(payload.toName.size()));
    // Pads with zeros up to the header's fixed size before the names.
    out.resize(kPayloadHeaderSize, 0);  // the rest of the header is reserved
    AppendText(out, payload.fromName);
    AppendText(out, payload.toName);
    out.insert(out.end(), data.begin(), data.end());
    // The control block's offset counts from the payload's first byte; it is written after the
    // block, ahead of the closing magic.
    const std::uint32_t controlOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), control.begin(), control.end());
    AppendBigEndian32(out, controlOffset);
    AppendText(out, kPayloadMagic);
}

Bytes EncodeDeltaPayload(const DeltaPayload& payload) {
    Bytes out;
    EncodeDeltaPayload(payload, kPlainForm, out);  // the plain form cannot fail
    return out;
}

}  // namespace kestrane
