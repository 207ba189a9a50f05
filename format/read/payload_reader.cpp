#include "format/read/payload_reader.h"

#include <algorithm>
#include <cstring>

#include "format/archive_format.h"
#include "format/byte_order.h"
#include "common/file_names.h"
#include "format/varint.h"

namespace kestrane {
namespace {

bool ReadSource(ByteReader& reader, DeltaSource& source) {
    std::uint8_t nameLength;
    if (!reader.ReadByte(nameLength)) return false;
    source.name.resize(nameLength);
    return reader.ReadBytes(source.name.data(), nameLength) &&
           reader.ReadBytes(source.digest.data(), kDigestSize) &&
           ReadVarint(reader, source.length) && ReadVarint(reader, source.isData) &&
           ReadVarint(reader, source.sequential);
}

bool ReadWide(ByteReader& reader, std::uint64_t& value) {
    return ReadVarintBytes([&](std::uint8_t& byte) { return reader.ReadByte(byte); },
                           kVarint64Bytes, value);
}

bool ReadRegions(ByteReader& reader, std::vector<ImageRegion>& regions) {
    std::uint32_t count;
    if (!ReadVarint(reader, count) || count > kMaxImageRegions) return false;
    regions.resize(count);
    for (ImageRegion& region : regions) {
        if (!ReadVarint(reader, region.fileStart) || !ReadVarint(reader, region.fileLength) ||
            !ReadWide(reader, region.address) || !ReadVarint(reader, region.addressLength))
            return false;
    }
    return true;
}

// The images' layout that ends the control block of a payload with predicted references
// (format/write/approx_payload.cpp writes it).
bool ReadImageLayout(ByteReader& reader, ImageLayout& layout) {
    std::uint32_t machine;
    if (!ReadVarint(reader, machine) || !ReadWide(reader, layout.oldBase) ||
        !ReadWide(reader, layout.newBase) || !ReadRegions(reader, layout.oldRegions) ||
        !ReadRegions(reader, layout.newRegions))
        return false;
    layout.machine = static_cast<ImageMachine>(machine);
    for (std::vector<ScanRange>* ranges : {&layout.scans, &layout.newCode}) {
        std::uint32_t count;
        if (!ReadVarint(reader, count) || count > kMaxScanRanges) return false;
        ranges->resize(count);
        for (ScanRange& scan : *ranges) {
            std::uint32_t kind;
            if (!ReadVarint(reader, kind) || !ReadVarint(reader, scan.fileStart) ||
                !ReadVarint(reader, scan.length))
                return false;
            scan.kind = static_cast<ScanKind>(kind);
        }
    }
    return true;
}

// Where the digests absent and any stand, they must mean something: a step from absent (the data
// segment its only source) leads to content; the file a step starts from (source 1) is never at
// version absent; any is only the version a step starts from, with the file its only other source,
// and leads to content;
// a step to absent (removal) starts from a known version. (A step to absent that produces bytes
// is no removal: its output can never match, and applying it fails as any wrong output does.)
bool ExtendedVersionsMakeSense(const DeltaHeader& delta, const std::vector<DeltaSource>& sources) {
    if (delta.toDigest == kAnyDigest) return false;
    if (sources.size() > 1) {
        if (sources[1].digest == kAbsentDigest) return false;
        if (sources[1].digest == kAnyDigest && sources.size() != 2) return false;
    }
    const bool fromAbsent = sources.size() == 1;
    const bool fromAny = sources.size() == 2 && sources[1].digest == kAnyDigest;
    return delta.toDigest != kAbsentDigest || (!fromAbsent && !fromAny);
}

// The control block's fields, its whole source table, and the reader left at the first
// instruction.
bool ReadControlFields(ByteReader& reader, DeltaHeader& delta, std::vector<DeltaSource>& sources) {
    unsigned char prefix[kControlPrefixSize];
    if (!reader.ReadBytes(prefix, sizeof prefix) ||
        !reader.ReadBytes(delta.toDigest.data(), kDigestSize) ||
        !ReadVarint(reader, delta.toLength) || !ReadVarint(reader, delta.hasData) ||
        !ReadVarint(reader, delta.sourceCount)) {
        return false;
    }
    if (delta.sourceCount > kMaxDeltaSources) return false;
    sources.resize(delta.sourceCount);
    for (DeltaSource& source : sources) {
        if (!ReadSource(reader, source)) return false;
    }
    if (!ReadVarint(reader, delta.instructionCount)) return false;
    if (delta.form.layout == PayloadLayout::kApproxCopies) {
        // The streams fill the data segment exactly; the form copies from one file only, from a
        // version that is known.
        std::uint64_t total = 0;
        for (std::uint32_t& length : delta.streamLengths) {
            if (!ReadVarint(reader, length)) return false;
            total += length;
        }
        if (total != delta.StoredDataLength() || delta.sourceCount != 2 ||
            sources[1].digest == kAnyDigest || sources[1].digest == kAbsentDigest) {
            return false;
        }
        if (delta.form.references && (!ReadImageLayout(reader, delta.layout) ||
                                      !delta.layout.Holds(sources[1].length, delta.toLength)))
            return false;
    }
    // The data segment as source 0, files inside the folder from source 1 on.
    if (delta.sourceCount < 1 || sources[0].isData == 0) return false;
    for (std::uint32_t i = 1; i < delta.sourceCount; ++i) {
        if (sources[i].isData != 0 || !IsNameInsideFolder(sources[i].name.c_str())) return false;
    }
    return ExtendedVersionsMakeSense(delta, sources);
}

bool ReadInstruction(ByteReader& reader, DeltaInstruction& instruction) {
    return ReadVarint(reader, instruction.sourceIndex) && ReadVarint(reader, instruction.offset) &&
           ReadVarint(reader, instruction.length);
}

}  // namespace

// The control block's bytes, a chunk at a time: as stored, or decoded as they are read. A
// compressed block may decode to at most kMaxControlGrowth times its stored size plus 1 MiB.
class ControlReader : public ByteReader {
  public:
    ControlReader(ByteSource& archive, const DeltaHeader& delta)
        : ByteReader(nullptr, 0),
          stored_(archive, delta.controlStart, delta.controlLength),
          decoder_(SegmentDecoder::Create(delta.form.codec, stored_)),
          limit_(kControlGrowthAllowance + kMaxControlGrowth * std::uint64_t{delta.controlLength}) {
        if (decoder_ != nullptr) buffer_ = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
    }
    // A read of the archive failed, as opposed to a damaged block.
    bool failed() const { return stored_.failed(); }
    // After the last instruction: a compressed block must end within its bound, with no stored
    // byte after its stream.
    bool EndsWhereItShould() {
        if (decoder_ == nullptr) return true;
        while (!ended_) {
            if (!DecodeChunk()) return false;
        }
        return !decoder_->InputFollows();
    }

  protected:
    bool Refill() override {
        if (decoder_ == nullptr) {
            const unsigned char* data;
            std::size_t size;
            if (!stored_.Next(data, size) || size == 0) return false;
            SetChunk(data, size);
            return true;
        }
        return !ended_ && DecodeChunk() && Remaining() > 0;
    }

  private:
    static constexpr std::size_t kChunk = 0x10000;
    bool DecodeChunk() {
        std::size_t produced;
        if (!decoder_->ReadSome(buffer_.get(), kChunk, produced, ended_)) return false;
        decoded_ += produced;
        if (decoded_ > limit_ || (produced == 0 && !ended_)) return false;
        SetChunk(buffer_.get(), produced);
        return true;
    }

    StoredAt stored_;
    std::unique_ptr<SegmentDecoder> decoder_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::uint64_t limit_;
    std::uint64_t decoded_ = 0;
    bool ended_ = false;
};

namespace {

// An LZMA data segment declares its decoded length up front: it must be source 0's.
bool LzmaDataLengthAgrees(ByteSource& archive, const DeltaHeader& delta) {
    if (delta.form != kLzmaForm) return true;
    if (delta.StoredDataLength() == 0) return delta.DataLength() == 0;
    unsigned char header[kLzmaHeaderSize];
    std::uint64_t declared;
    return delta.StoredDataLength() >= sizeof header &&
           archive.ReadAt(delta.dataOffset, header, sizeof header) &&
           ReadLzmaHeader(header, declared) && declared == delta.DataLength();
}

}  // namespace

bool ByteReader::ReadBytes(void* out, std::size_t length) {
    auto* to = static_cast<unsigned char*>(out);
    while (length > 0) {
        if (position_ == size_ && !Refill()) return false;
        const std::size_t take = std::min(length, size_ - position_);
        std::memcpy(to, data_ + position_, take);
        position_ += take;
        to += take;
        length -= take;
    }
    return true;
}

bool ReadVarint(ByteReader& reader, std::uint32_t& value) {
    std::uint64_t wide;
    if (!ReadVarintBytes([&](std::uint8_t& byte) { return reader.ReadByte(byte); }, kVarint32Bytes,
                         wide))
        return false;
    value = static_cast<std::uint32_t>(wide);
    return true;
}

InstructionRules::InstructionRules(const DeltaHeader& delta)
    : sourceCount_(delta.sourceCount),
      dataLength_(delta.DataLength()),
      toLength_(delta.toLength),
      sequential_(!delta.sources.empty() && delta.sources[0].sequential != 0),
      streamed_(delta.form.codec != SegmentCodec::kNone),
      dataOnly_(delta.Repairs()) {}

bool InstructionRules::Accept(const DeltaInstruction& instruction) {
    if (instruction.sourceIndex >= sourceCount_) return false;
    // A repair step reads nothing of the file: its content is not known.
    if (dataOnly_ && instruction.sourceIndex != 0) return false;
    total_ += instruction.length;
    if (total_ > toLength_) return false;
    if (instruction.sourceIndex != 0) return true;
    if (sequential_) {
        sequentialUsed_ += instruction.length;
        return sequentialUsed_ <= dataLength_;
    }
    const std::uint64_t end = std::uint64_t(instruction.offset) + instruction.length;
    if (end > dataLength_) return false;
    if (streamed_) {
        if (instruction.offset < streamedEnd_) return false;
        streamedEnd_ = end;
    }
    return true;
}

PayloadBody::PayloadBody() = default;
PayloadBody::~PayloadBody() = default;

PayloadBody::Status PayloadBody::Read(ByteSource& archive, const DeltaHeader& delta) {
    instructions_ = std::make_unique<ControlReader>(archive, delta);
    // The fields must still be those the loader read: the archive may not change under a run.
    DeltaHeader fields = delta;
    if (!ReadControlFields(*instructions_, fields, sources_)) {
        return instructions_->failed() ? Status::kReadFailed : Status::kDamaged;
    }
    if (fields.toLength != delta.toLength || fields.sourceCount != delta.sourceCount ||
        fields.instructionCount != delta.instructionCount ||
        fields.streamLengths != delta.streamLengths || fields.toDigest != delta.toDigest ||
        sources_[0].length != delta.sources[0].length ||
        sources_[0].sequential != delta.sources[0].sequential) {
        return Status::kDamaged;
    }
    rules_ = std::make_unique<InstructionRules>(delta);
    left_ = delta.instructionCount;
    return Status::kRead;
}

bool PayloadBody::Next(DeltaInstruction& instruction) {
    if (left_ == 0 || instructions_ == nullptr) return false;
    --left_;
    return ReadInstruction(*instructions_, instruction) && rules_->Accept(instruction);
}

bool PayloadBody::Complete() const {
    return left_ == 0 && rules_ != nullptr && rules_->Complete();
}

std::unique_ptr<DeltaHeader> ReadDeltaHeader(ByteSource& archive, std::uint32_t start,
                                             std::uint32_t payloadLength) {
    if (payloadLength < kPayloadHeaderSize + kPayloadTrailerSize ||
        std::uint64_t(start) + payloadLength > kFormatLimit) {
        return nullptr;
    }
    auto delta = std::make_unique<DeltaHeader>();
    unsigned char header[kPayloadHeaderSize];
    if (!archive.ReadAt(start, header, sizeof header)) return nullptr;
    const auto flags = static_cast<std::uint32_t>(ReadBigEndian(header + kPayloadFlagsAt, 4));
    if (!PayloadFormOfFlags(flags, delta->form)) return nullptr;
    delta->fromNameLength =
        static_cast<std::uint32_t>(ReadBigEndian(header + kPayloadFromNameLengthAt, 2));
    delta->toNameLength =
        static_cast<std::uint32_t>(ReadBigEndian(header + kPayloadToNameLengthAt, 2));
    const std::uint32_t namesEnd = kPayloadHeaderSize + delta->fromNameLength + delta->toNameLength;
    const std::uint32_t trailer = payloadLength - kPayloadTrailerSize;
    if (namesEnd > trailer) return nullptr;
    delta->fromName.resize(delta->fromNameLength);
    delta->toName.resize(delta->toNameLength);
    if (!archive.ReadAt(start + kPayloadHeaderSize, delta->fromName.data(),
                        delta->fromNameLength) ||
        !archive.ReadAt(start + kPayloadHeaderSize + delta->fromNameLength, delta->toName.data(),
                        delta->toNameLength)) {
        return nullptr;
    }
    delta->dataOffset = start + namesEnd;

    unsigned char controlOffset[kPayloadControlOffsetSize];
    if (!archive.ReadAt(start + trailer, controlOffset, sizeof controlOffset)) return nullptr;
    delta->controlOffset = static_cast<std::uint32_t>(ReadBigEndian(controlOffset, 4));
    if (delta->controlOffset < namesEnd || delta->controlOffset > trailer) return nullptr;
    delta->controlStart = start + delta->controlOffset;
    delta->controlLength = trailer - delta->controlOffset;

    // The control block is read and checked as it streams; only the fields and the first two
    // sources stay.
    ControlReader reader(archive, *delta);
    std::vector<DeltaSource> sources;
    if (!ReadControlFields(reader, *delta, sources)) return nullptr;
    sources.resize(std::min<std::size_t>(sources.size(), 2));
    delta->sources = std::move(sources);
    if (delta->form.layout == PayloadLayout::kApproxCopies) {
        // The copies are checked from their column streams; the difference and literal streams
        // only declare their lengths here, and are decoded when the step is applied.
        ApproxCopies copies;
        if (!reader.EndsWhereItShould() ||
            !copies.Open(archive, delta->Streams(), ApproxCopies::Reading::kColumnsOnly))
            return nullptr;
        ApproxCopy copy;
        std::uint64_t position;
        for (std::uint32_t i = 0; i < delta->instructionCount; ++i) {
            if (!copies.Next(copy, position)) return nullptr;
        }
        return copies.Complete() ? std::move(delta) : nullptr;
    }
    InstructionRules rules(*delta);
    for (std::uint32_t i = 0; i < delta->instructionCount; ++i) {
        DeltaInstruction instruction;
        if (!ReadInstruction(reader, instruction) || !rules.Accept(instruction)) return nullptr;
    }
    if (!reader.EndsWhereItShould()) return nullptr;
    if (!rules.Complete() || !LzmaDataLengthAgrees(archive, *delta)) return nullptr;
    return delta;
}

}  // namespace kestrane
