/*
 * Turns delta payloads and patch archives into bytes. A payload has the magic, a big-endian header
 * with the two names, and the data segment. A control block of varints follows, with the target
 * digest, the sources and the instructions, then the block's offset and the magic again, so a
 * reader can find the block from the end. An archive has a little-endian record count, an offset
 * and size table, and records at 4-byte boundaries, each behind a 32-byte header. The string pool
 * comes last, and the headers are filled in only once it is laid out, since they hold its offsets.
 */
#include "tools/archive_writer.h"

#include <cstring>

namespace kestrane {
namespace {

void AppendBigEndian16(Bytes& out, std::uint32_t value) {
    // Only the low 16 bits of value are written.
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

void AppendBigEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

void AppendLittleEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// Overwrites four bytes that must already exist; the callers reserve them before filling them in.
void PutLittleEndian32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void AppendText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// AppendText builds a std::string from this array, so its eight characters are written without the
// terminating NUL.
const char kMagic[] = "%XDZ004%";

// The size that the writer of this format records after the control block's type word; readers
// skip it.
std::uint32_t ControlRecordSize(const DeltaPayload& payload) {
    // Each source name is rounded up to four bytes: one source named "a.exe" with three
    // instructions gives 112 + 48 + 48 + 8 = 216.
    std::uint32_t size = 112 + 48 * static_cast<std::uint32_t>(payload.sources.size()) +
                         16 * static_cast<std::uint32_t>(payload.instructions.size());
    for (const PayloadSource& source : payload.sources) size += (source.name.size() + 3) & ~3u;
    return size;
}

void AlignTo4(Bytes& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace

Digest Md5Of(const unsigned char* data, std::size_t size) {
    Md5Context context;
    Md5Init(&context);
    while (size > 0) {
        // Fed in pieces of at most 0x40000000 bytes, so each length fits the std::uint32_t passed
        // per call.
        std::uint32_t chunk = size > 0x40000000 ? 0x40000000 : static_cast<std::uint32_t>(size);
        Md5Update(&context, data, chunk);
        data += chunk;
        size -= chunk;
    }
    Digest digest;
    Md5Final(digest.data(), &context);
    return digest;
}

DeltaPayload MakeStepPayload(const std::string& targetName, const Bytes& data,
                             const Bytes& fromVersion, const Digest& toDigest,
                             std::uint32_t toLength, std::vector<DeltaInstruction> instructions) {
    DeltaPayload payload;
    payload.fromName = targetName;
    payload.toName = targetName;
    payload.data = data;
    // The data segment comes first, as index 0, marked as data and read sequentially; the old
    // version, under the target's name, is index 1.
    payload.sources.push_back({"(patch data)", Md5Of(data), static_cast<std::uint32_t>(data.size()), 1, 1});
    payload.sources.push_back(
        {targetName, Md5Of(fromVersion), static_cast<std::uint32_t>(fromVersion.size()), 0, 0});
    payload.instructions = std::move(instructions);
    payload.toDigest = toDigest;
    payload.toLength = toLength;
    return payload;
}

void AppendVarint(Bytes& out, std::uint32_t value) {
    while (value >= 0x80) {
        // Seven bits at a time, low bits first, the high bit set on every byte but the last: 300
        // gives 0xAC 0x02.
        out.push_back(static_cast<unsigned char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<unsigned char>(value));
}

Bytes EncodeDeltaPayload(const DeltaPayload& payload) {
    Bytes out;
    out.reserve(64 + payload.fromName.size() + payload.toName.size() + payload.data.size() +
                payload.instructions.size() * 8);
    AppendText(out, kMagic);
    AppendBigEndian32(out, 0);  // flags: nothing compressed
    AppendBigEndian16(out, static_cast<std::uint32_t>(payload.fromName.size()));
    AppendBigEndian16(out, static_cast<std::uint32_t>(payload.toName.size()));
    // Sixteen zero bytes are kept after the name lengths.
    out.resize(out.size() + 16, 0);
    AppendText(out, payload.fromName);
    AppendText(out, payload.toName);
    out.insert(out.end(), payload.data.begin(), payload.data.end());

    // An offset from the payload's start, written again at the end so readers can find the control
    // block.
    const std::uint32_t controlOffset = static_cast<std::uint32_t>(out.size());
    AppendBigEndian32(out, 0x00008003);
    AppendBigEndian32(out, ControlRecordSize(payload));
    out.insert(out.end(), payload.toDigest.begin(), payload.toDigest.end());
    AppendVarint(out, payload.toLength);
    // Records 1 only when the data segment holds bytes.
    AppendVarint(out, payload.data.empty() ? 0 : 1);
    AppendVarint(out, static_cast<std::uint32_t>(payload.sources.size()));
    for (const PayloadSource& source : payload.sources) {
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
    AppendBigEndian32(out, controlOffset);
    AppendText(out, kMagic);
    return out;
}

Bytes EncodeArchive(const std::vector<ArchiveRecord>& records) {
    Bytes out;
    AppendLittleEndian32(out, static_cast<std::uint32_t>(records.size()));
    // The table of offset and size pairs is zeroed now and filled in as each record is placed.
    out.resize(4 + 8 * records.size(), 0);  // the table, filled in below
    std::vector<std::size_t> headerAt;
    for (std::size_t i = 0; i < records.size(); ++i) {
        AlignTo4(out);
        const std::size_t start = out.size();
        headerAt.push_back(start);
        // The header is zeroed here and written in the second loop, once the pool offsets are
        // known.
        out.resize(start + 32, 0);
        out.insert(out.end(), records[i].payload.begin(), records[i].payload.end());
        PutLittleEndian32(out, 4 + 8 * i, static_cast<std::uint32_t>(start));
        // The size covers the header and the payload, not the alignment padding after them.
        PutLittleEndian32(out, 8 + 8 * i, static_cast<std::uint32_t>(out.size() - start));
    }
    auto appendString = [&out](const std::string& text) {
        AlignTo4(out);
        const std::uint32_t at = static_cast<std::uint32_t>(out.size());
        // Each pool string is a length byte, the text, then a NUL.
        out.push_back(static_cast<unsigned char>(text.size()));
        AppendText(out, text);
        out.push_back(0);
        return at;
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ArchiveRecord& record = records[i];
        const std::size_t at = headerAt[i];
        // The header holds the name offset, the file time as low and high words, the comment
        // offset, then the digest from byte 16.
        PutLittleEndian32(out, at, appendString(record.name));
        PutLittleEndian32(out, at + 4, record.fileTime.dwLowDateTime);
        PutLittleEndian32(out, at + 8, record.fileTime.dwHighDateTime);
        PutLittleEndian32(out, at + 12, appendString(record.comment));
        std::memcpy(&out[at + 16], record.digest.data(), kDigestSize);
    }
    return out;
}

}  // namespace kestrane
