/*
 * Parses one delta payload from the archive file into a DeltaHeader and refuses any payload the
 * apply step could not follow. ReadDeltaHeader reads the fixed header and both names, finds the
 * control block through the offset in the trailer, and reads that block whole, decoding it when
 * compressed. ReadControlBlock then parses it through a ByteReader, IsApplicable checks the tables
 * against each other, and LzmaDataLengthAgrees checks a compressed segment's declared length.
 * Every failure returns null, never a partial header.
 */
#include "updater/delta_header.h"

#include <cstring>

#include "updater/archive_format.h"
#include "updater/byte_order.h"
#include "updater/file_io.h"

namespace kestrane {
namespace {

// Smallest encodings: a source is a name length byte, a digest and three one-byte varints; an
// instruction is three one-byte varints.
constexpr std::size_t kMinSourceSize = 1 + kDigestSize + 3;
// These minimums bound each count before anything is resized: with 30 bytes left, at most 10
// instructions can follow, so a larger count is refused instead of being allocated for.
constexpr std::size_t kMinInstructionSize = 3;

bool ReadSource(ByteReader& reader, DeltaSource& source) {
    std::uint8_t nameLength;
    if (!reader.ReadByte(nameLength)) return false;
    source.name.resize(nameLength);
    return reader.ReadBytes(source.name.data(), nameLength) &&
           reader.ReadBytes(source.digest, kDigestSize) && ReadVarint(reader, source.length) &&
           ReadVarint(reader, source.isData) && ReadVarint(reader, source.sequential);
}

bool ReadControlBlock(ByteReader& reader, DeltaHeader& delta) {
    // The prefix is read only to step past it; its bytes are not checked.
    unsigned char prefix[kControlPrefixSize];
    if (!reader.ReadBytes(prefix, sizeof prefix) ||
        !reader.ReadBytes(delta.toDigest, kDigestSize) || !ReadVarint(reader, delta.toLength) ||
        !ReadVarint(reader, delta.hasData) || !ReadVarint(reader, delta.sourceCount)) {
        return false;
    }
    if (delta.sourceCount > reader.Remaining() / kMinSourceSize) return false;
    delta.sources.resize(delta.sourceCount);
    for (DeltaSource& source : delta.sources) {
        if (!ReadSource(reader, source)) return false;
    }
    if (!ReadVarint(reader, delta.instructionCount)) return false;
    if (delta.instructionCount > reader.Remaining() / kMinInstructionSize) return false;
    delta.instructions.resize(delta.instructionCount);
    for (DeltaInstruction& instruction : delta.instructions) {
        if (!ReadVarint(reader, instruction.sourceIndex) ||
            !ReadVarint(reader, instruction.offset) || !ReadVarint(reader, instruction.length)) {
            return false;
        }
    }
    return true;
}

// What applying the delta relies on: the data segment as source 0, files from source 1 on, every
// instruction inside its source table and, for source 0, inside the data segment, and lengths that
// add up to the produced file.
bool IsApplicable(const DeltaHeader& delta) {
    // Checking sourceCount first also keeps sources[0] in range, since sources was resized to
    // exactly sourceCount.
    if (delta.sourceCount < 2 || delta.sources[0].isData == 0) return false;
    for (std::uint32_t i = 1; i < delta.sourceCount; ++i) {
        if (delta.sources[i].isData != 0) return false;
    }
    const std::uint64_t dataLength = delta.DataLength();
    const bool sequential = delta.sources[0].sequential != 0;
    // A compressed segment is decoded front to back: its offsets may skip ahead, never back.
    const bool streamed = delta.compression != PayloadCompression::kNone;
    std::uint64_t sequentialUsed = 0;
    std::uint64_t streamedEnd = 0;
    std::uint64_t total = 0;
    for (const DeltaInstruction& instruction : delta.instructions) {
        if (instruction.sourceIndex >= delta.sourceCount) return false;
        total += instruction.length;
        if (instruction.sourceIndex != 0) continue;
        // A sequential source 0 ignores offsets and is consumed in turn: with a 100-byte segment,
        // lengths 60 then 50 reach 110 and are refused.
        if (sequential) {
            sequentialUsed += instruction.length;
            if (sequentialUsed > dataLength) return false;
        } else if (std::uint64_t(instruction.offset) + instruction.length > dataLength) {
            return false;
        } else if (streamed) {
            if (instruction.offset < streamedEnd) return false;
            streamedEnd = std::uint64_t(instruction.offset) + instruction.length;
        }
    }
    // Lengths from every source count, so the instructions must produce exactly toLength bytes.
    return total == delta.toLength;
}

// An LZMA data segment declares its decoded length up front: it must be source 0's.
bool LzmaDataLengthAgrees(HANDLE file, const DeltaHeader& delta) {
    if (delta.compression != PayloadCompression::kLzma) return true;
    // An empty stored segment carries no LZMA header, so it passes only when source 0 declares
    // zero bytes too.
    if (delta.StoredDataLength() == 0) return delta.DataLength() == 0;
    unsigned char header[kLzmaHeaderSize];
    std::uint64_t declared;
    return delta.StoredDataLength() >= sizeof header && SeekTo(file, delta.dataOffset) &&
           ReadExact(file, header, sizeof header) && ReadLzmaHeader(header, declared) &&
           declared == delta.DataLength();
}

}  // namespace

bool ByteReader::ReadByte(std::uint8_t& value) {
    if (position_ >= size_) return false;
    value = data_[position_++];
    return true;
}

bool ByteReader::ReadBytes(void* out, std::size_t length) {
    if (length > Remaining()) return false;
    // A zero length copies nothing and still succeeds, so an empty name reads cleanly.
    if (length != 0) std::memcpy(out, data_ + position_, length);
    position_ += length;
    return true;
}

bool ReadVarint(ByteReader& reader, std::uint32_t& value) {
    std::uint32_t result = 0;
    // Shifts 0 to 28 allow five bytes; bits of the fifth byte above the 32-bit result are dropped,
    // and a fifth byte with its high bit set ends in false.
    for (int shift = 0; shift < 35; shift += 7) {
        std::uint8_t byte;
        if (!reader.ReadByte(byte)) return false;
        result |= std::uint32_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            value = result;
            return true;
        }
    }
    return false;
}

std::unique_ptr<DeltaHeader> ReadDeltaHeader(HANDLE file, std::uint32_t payloadLength) {
    std::uint32_t start;
    // The payload's end must stay below 4 GiB so that every start-plus-offset sum below, held in
    // 32 bits, cannot wrap.
    if (payloadLength < kPayloadHeaderSize + kPayloadTrailerSize || !TellPosition(file, start) ||
        std::uint64_t(start) + payloadLength > 0xFFFFFFFFull) {
        return nullptr;
    }
    auto delta = std::make_unique<DeltaHeader>();
    unsigned char header[kPayloadHeaderSize];
    if (!ReadExact(file, header, sizeof header)) return nullptr;
    const auto flags = static_cast<std::uint32_t>(ReadBigEndian(header + kPayloadFlagsAt, 4));
    if (!CompressionOfFlags(flags, delta->compression)) return nullptr;
    delta->fromNameLength =
        static_cast<std::uint32_t>(ReadBigEndian(header + kPayloadFromNameLengthAt, 2));
    delta->toNameLength =
        static_cast<std::uint32_t>(ReadBigEndian(header + kPayloadToNameLengthAt, 2));
    // The names follow the fixed header; the data segment follows them and runs up to the control
    // block, which ends where the trailer begins.
    const std::uint32_t namesEnd = kPayloadHeaderSize + delta->fromNameLength + delta->toNameLength;
    const std::uint32_t trailer = payloadLength - kPayloadTrailerSize;
    if (namesEnd > trailer) return nullptr;
    delta->fromName.resize(delta->fromNameLength);
    delta->toName.resize(delta->toNameLength);
    if (!ReadExact(file, delta->fromName.data(), delta->fromNameLength) ||
        !ReadExact(file, delta->toName.data(), delta->toNameLength)) {
        return nullptr;
    }
    delta->dataOffset = start + namesEnd;

    unsigned char controlOffset[4];
    if (!SeekTo(file, start + trailer) || !ReadExact(file, controlOffset, 4)) return nullptr;
    delta->controlOffset = static_cast<std::uint32_t>(ReadBigEndian(controlOffset, 4));
    // An offset inside the names or past the trailer would make the data segment's or the control
    // block's length negative.
    if (delta->controlOffset < namesEnd || delta->controlOffset > trailer) return nullptr;

    // The control block is read whole and parsed from memory: it can hold tens of thousands of
    // varints, and its size is bounded by the payload's.
    std::vector<unsigned char> control(trailer - delta->controlOffset);
    if (!SeekTo(file, start + delta->controlOffset) ||
        !ReadExact(file, control.data(), static_cast<std::uint32_t>(control.size()))) {
        return nullptr;
    }
    if (delta->compression != PayloadCompression::kNone) {
        StoredInMemory stored(control.data(), control.size());
        Bytes decoded;
        auto decoder = SegmentDecoder::Create(delta->compression, stored);
        // For a 1000-byte stored block the limit is 1 MiB plus 32000 bytes; a stream decoding past
        // it counts as damaged.
        if (!decoder->ReadToEnd(decoded,
                                kControlGrowthAllowance + kMaxControlGrowth * control.size())) {
            return nullptr;
        }
        control = std::move(decoded);
    }
    ByteReader reader(control.data(), control.size());
    // Order matters: IsApplicable reads what ReadControlBlock filled, and LzmaDataLengthAgrees
    // uses source 0's length, which exists once IsApplicable has seen two sources.
    if (!ReadControlBlock(reader, *delta) || !IsApplicable(*delta) ||
        !LzmaDataLengthAgrees(file, *delta)) {
        return nullptr;
    }
    return delta;
}

}  // namespace kestrane
