/*
 * Builds delta payloads and whole patch archives. EncodeDeltaPayload serializes the control block,
 * compresses both segments through StoreSegment, which decodes each one back as a check, and then
 * lays out the header, the two names, the data segment, the control block and the trailer.
 * ArchiveWriter writes the record count and a zeroed table first. Each AddRecord appends a zeroed
 * header and the payload and fills in its table entry at once, and Finish writes the string pool
 * and then patches every header. AddRecord calls must therefore come in table order, exactly
 * recordCount of them, before Finish.
 */
#include "format/archive_writer.h"

#include <algorithm>
#include <cstring>

#include "format/segment_encoder.h"
#include "format/archive_format.h"

namespace kestrane {
namespace {

// Only the low 16 bits are written, high byte first: 0x1234 gives 12 34.
void AppendBigEndian16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

void AppendBigEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// Low byte first: 0x12345678 gives 78 56 34 12.
void AppendLittleEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// Overwrites four bytes already in `out`; the caller keeps at + 4 within its size.
void PutLittleEndian32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void AppendText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// The size that the writer of this format records after the control block's type word; readers
// skip it.
std::uint32_t ControlRecordSize(const DeltaPayload& payload) {
    // Each name is rounded up to a multiple of 4. For example, sources "(patch data)" (12 bytes)
    // and "a.exe" (5, rounded to 8) with 3 instructions give 112 + 96 + 48 + 12 + 8 = 276.
    std::uint32_t size = 112 + 48 * static_cast<std::uint32_t>(payload.sources.size()) +
                         16 * static_cast<std::uint32_t>(payload.instructions.size());
    for (const PayloadSource& source : payload.sources) size += (source.name.size() + 3) & ~3u;
    return size;
}

}  // namespace

DeltaPayload MakeStepPayload(const std::string& targetName, const Bytes& data,
                             const Bytes& fromVersion, const Digest& toDigest,
                             std::uint32_t toLength, std::vector<DeltaInstruction> instructions) {
    DeltaPayload payload;
    payload.fromName = targetName;
    payload.toName = targetName;
    payload.data = data;
    // Source 0 is the data segment, marked as data and sequential; source 1 is the previous
    // version, with its digest and length taken from fromVersion's bytes.
    payload.sources.push_back(
        {"(patch data)", Md5Of(data), static_cast<std::uint32_t>(data.size()), 1, 1});
    payload.sources.push_back(
        {targetName, Md5Of(fromVersion), static_cast<std::uint32_t>(fromVersion.size()), 0, 0});
    payload.instructions = std::move(instructions);
    payload.toDigest = toDigest;
    payload.toLength = toLength;
    return payload;
}

// Seven bits per byte, low group first, with the high bit set on every byte but the last. For
// example, 300 gives AC 02, and a 32-bit value takes at most 5 bytes.
void AppendVarint(Bytes& out, std::uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<unsigned char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<unsigned char>(value));
}

namespace {

// The control block in its plain form.
Bytes EncodeControlBlock(const DeltaPayload& payload) {
    Bytes out;
    // Only a capacity guess; the vector grows past it as needed.
    out.reserve(64 + payload.sources.size() * 48 + payload.instructions.size() * 8);
    AppendBigEndian32(out, kControlTag);
    // Readers skip this length, so it need not equal the bytes written after it.
    AppendBigEndian32(out, ControlRecordSize(payload));
    out.insert(out.end(), payload.toDigest.begin(), payload.toDigest.end());
    AppendVarint(out, payload.toLength);
    // Tells the reader whether source 0 has any bytes: 1 when the data segment is non-empty.
    AppendVarint(out, payload.data.empty() ? 0 : 1);
    AppendVarint(out, static_cast<std::uint32_t>(payload.sources.size()));
    for (const PayloadSource& source : payload.sources) {
        // A single length byte, then the name with no terminator.
        out.push_back(static_cast<unsigned char>(source.name.size()));
        AppendText(out, source.name);
        out.insert(out.end(), source.digest.begin(), source.digest.end());
        AppendVarint(out, source.length);
        AppendVarint(out, source.isData);
        AppendVarint(out, source.sequential);
    }
    AppendVarint(out, static_cast<std::uint32_t>(payload.instructions.size()));
    for (const DeltaInstruction& instruction : payload.instructions) {
        AppendVarint(out, instruction.sourceIndex);
        AppendVarint(out, instruction.offset);
        AppendVarint(out, instruction.length);
    }
    return out;
}

std::uint32_t FlagsOf(PayloadCompression compression) {
    switch (compression) {
        case PayloadCompression::kGzip:
            return kPayloadFlagGzip;
        case PayloadCompression::kLzma:
            return kPayloadFlagLzma;
        case PayloadCompression::kNone:
            break;
    }
    return kPayloadFlagsNone;
}

// Compresses a segment and proves that the updater's decoder gives the same bytes back.
bool StoreSegment(PayloadCompression compression, const Bytes& plain, Bytes& stored) {
    // The stored bytes go through the updater's own decoder and must equal the input; the plain
    // form skips this check.
    if (!CompressSegment(compression, plain, stored)) return false;
    if (compression == PayloadCompression::kNone) return true;
    StoredInMemory input(stored.data(), stored.size());
    Bytes decoded;
    return SegmentDecoder::Create(compression, input)->ReadToEnd(decoded, plain.size()) &&
           decoded == plain;
}

}  // namespace

bool EncodeDeltaPayload(const DeltaPayload& payload, PayloadCompression compression, Bytes& out) {
    Bytes data, control;
    // Both segments are built before `out` is touched, so a failure leaves `out` as it was.
    if (!StoreSegment(compression, payload.data, data) ||
        !StoreSegment(compression, EncodeControlBlock(payload), control)) {
        return false;
    }
    out.clear();
    out.reserve(64 + payload.fromName.size() + payload.toName.size() + data.size() +
                control.size());
    AppendText(out, kPayloadMagic);
    AppendBigEndian32(out, FlagsOf(compression));
    AppendBigEndian16(out, static_cast<std::uint32_t>(payload.fromName.size()));
    AppendBigEndian16(out, static_cast<std::uint32_t>(payload.toName.size()));
    // Magic (8), flags (4) and the two 16-bit name lengths fill 16 bytes; zeros pad the header to
    // 32.
    out.resize(kPayloadHeaderSize, 0);  // the rest of the header is reserved
    AppendText(out, payload.fromName);
    AppendText(out, payload.toName);
    out.insert(out.end(), data.begin(), data.end());
    // Measured from the payload's start, because `out` holds only this payload.
    const std::uint32_t controlOffset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), control.begin(), control.end());
    // Offset plus the repeated magic make the 12-byte trailer.
    AppendBigEndian32(out, controlOffset);
    AppendText(out, kPayloadMagic);
    return true;
}

Bytes EncodeDeltaPayload(const DeltaPayload& payload) {
    Bytes out;
    EncodeDeltaPayload(payload, PayloadCompression::kNone, out);  // the plain form cannot fail
    return out;
}

bool MemorySink::Append(const unsigned char* data, std::size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    return true;
}

bool MemorySink::WriteAt(std::uint64_t offset, const unsigned char* data, std::size_t size) {
    // Only overwrites bytes that already exist and never grows the buffer. The bound is checked by
    // subtraction, so offset + size cannot overflow.
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(bytes.data() + offset, data, size);
    return true;
}

ArchiveWriter::ArchiveWriter(ByteSink& sink, std::uint32_t recordCount)
    : sink_(sink), recordCount_(recordCount) {
    // The count, then 8 zero bytes per record: 3 records take 4 + 24 = 28 bytes.
    Bytes table;
    AppendLittleEndian32(table, recordCount);
    table.resize(kRecordCountSize + std::size_t{kTableEntrySize} * recordCount,
                 0);  // filled in as records are added
    ok_ = sink_.Append(table.data(), table.size());
}

bool ArchiveWriter::AlignTo4() {
    static const unsigned char kZeros[kArchiveAlignment - 1] = {};
    // Pads to the next multiple of 4: size 29 gives 3 zero bytes, size 28 gives none.
    const std::uint64_t gap =
        (kArchiveAlignment - sink_.Size() % kArchiveAlignment) % kArchiveAlignment;
    return sink_.Append(kZeros, static_cast<std::size_t>(gap));
}

bool ArchiveWriter::AddRecord(const std::string& name, FILETIME fileTime,
                              const std::string& comment, const Digest& digest,
                              const Bytes& payload) {
    // Names and comments are stored behind a single length byte, so 255 is their limit.
    if (records_.size() >= recordCount_ || name.size() > 255 || comment.size() > 255)
        return ok_ = false;
    // ok_ stays false once anything fails, and the && chains then skip every later write.
    ok_ = ok_ && AlignTo4();
    const std::uint64_t offset = sink_.Size();
    // Header plus payload; an empty payload gives a 32-byte final record.
    const std::uint64_t length = kRecordHeaderSize + std::uint64_t{payload.size()};
    static const unsigned char kHeader[kRecordHeaderSize] =
        {};  // written once the strings are laid out
    // Table entries hold 32-bit offsets and lengths, so the record must end within 4 GiB.
    ok_ = ok_ && offset + length <= 0xFFFFFFFFull && sink_.Append(kHeader, sizeof kHeader) &&
          sink_.Append(payload.data(), payload.size());
    Bytes entry;
    AppendLittleEndian32(entry, static_cast<std::uint32_t>(offset));
    AppendLittleEndian32(entry, static_cast<std::uint32_t>(length));
    // Entry i sits at 4 + 8 × i. It is filled as each record arrives, which is why records must
    // come in table order.
    ok_ = ok_ && sink_.WriteAt(kRecordCountSize + kTableEntrySize * records_.size(), entry.data(),
                               entry.size());
    // Keeps what the header needs until Finish has placed the strings.
    records_.push_back({name, fileTime, comment, digest, offset});
    return ok_;
}

bool ArchiveWriter::Finish() {
    if (records_.size() != recordCount_) return ok_ = false;
    // Aligns, notes the position, then writes a length byte, the text and a zero. For example,
    // "ab" at offset 40 fills 40 to 43 with 02 'a' 'b' 00.
    auto appendString = [this](const std::string& text, std::uint32_t& at) {
        ok_ = ok_ && AlignTo4();
        at = static_cast<std::uint32_t>(sink_.Size());
        Bytes bytes;
        bytes.push_back(static_cast<unsigned char>(text.size()));
        AppendText(bytes, text);
        bytes.push_back(0);
        ok_ = ok_ && sink_.Append(bytes.data(), bytes.size());
    };
    for (const Pending& record : records_) {
        std::uint32_t nameAt = 0, commentAt = 0;
        appendString(record.name, nameAt);
        appendString(record.comment, commentAt);
        Bytes header(kRecordHeaderSize, 0);
        PutLittleEndian32(header, kRecordNameOffsetAt, nameAt);
        PutLittleEndian32(header, kRecordTimeLowAt, record.fileTime.dwLowDateTime);
        PutLittleEndian32(header, kRecordTimeHighAt, record.fileTime.dwHighDateTime);
        PutLittleEndian32(header, kRecordCommentOffsetAt, commentAt);
        std::copy(record.digest.begin(), record.digest.end(), header.begin() + kRecordDigestAt);
        // Replaces the zeroed header that AddRecord wrote at the record's start.
        ok_ = ok_ && sink_.WriteAt(record.offset, header.data(), header.size());
    }
    // The string pool comes last, so checking the final size here covers every 32-bit string
    // offset.
    return ok_ = ok_ && sink_.Size() <= 0xFFFFFFFFull;
}

Bytes EncodeArchive(const std::vector<ArchiveRecord>& records) {
    // Goes through the same writer into memory; the results of AddRecord and Finish are not
    // checked, and the bytes are returned either way.
    MemorySink sink;
    ArchiveWriter writer(sink, static_cast<std::uint32_t>(records.size()));
    for (const ArchiveRecord& record : records) {
        writer.AddRecord(record.name, record.fileTime, record.comment, record.digest,
                         record.payload);
    }
    writer.Finish();
    return std::move(sink.bytes);
}

}  // namespace kestrane
