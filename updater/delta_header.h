#pragma once
// The header, source table and instruction list of one delta payload (the uncompressed xdelta 1.1
// delta format). The data segment itself stays in the archive file; only its position is kept.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "updater/md5.h"
#include "updater/segment_decoder.h"

namespace kestrane {

struct DeltaSource {
    std::string name;
    unsigned char digest[kDigestSize] = {};
    std::uint32_t length = 0;
    std::uint32_t isData = 0;
    std::uint32_t sequential = 0;
    // Open only while a step is applied; the step opens and closes it.
    HANDLE handle = nullptr;
};

struct DeltaInstruction {
    std::uint32_t sourceIndex = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

struct DeltaHeader {
    PayloadCompression compression = PayloadCompression::kNone;
    std::uint32_t fromNameLength = 0;
    std::uint32_t toNameLength = 0;
    std::string fromName;
    std::string toName;
    std::uint32_t dataOffset = 0;  // absolute position of the data segment in the archive file
    std::uint32_t controlOffset = 0;
    unsigned char toDigest[kDigestSize] = {};
    std::uint32_t toLength = 0;
    std::uint32_t hasData = 0;
    std::uint32_t sourceCount = 0;
    std::uint32_t instructionCount = 0;
    std::vector<DeltaSource> sources;
    std::vector<DeltaInstruction> instructions;

    // The bytes the data segment takes in the archive: those between the names and the control
    // block.
    std::uint32_t StoredDataLength() const {
        return controlOffset - (32 + fromNameLength + toNameLength);
    }
    // The data segment's length as instructions see it: the stored bytes, or what a compressed
    // segment declares (source 0's length).
    std::uint32_t DataLength() const {
        if (compression == PayloadCompression::kNone) return StoredDataLength();
        return sources.empty() ? 0 : sources[0].length;
    }
};

// A bounded cursor over bytes already read into memory.
class ByteReader {
  public:
    ByteReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t Remaining() const { return size_ - position_; }
    bool ReadByte(std::uint8_t& value);
    bool ReadBytes(void* out, std::size_t length);

  private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Reads one base-128 varint (least significant group first, at most five bytes, value modulo
// 2^32). False when the bytes end first or the varint runs longer than five bytes.
bool ReadVarint(ByteReader& reader, std::uint32_t& value);

// A compressed control block may decode to at most this many times its stored size plus 1 MiB:
// real ones shrink two to four times; more is a stream built to exhaust memory.
constexpr std::size_t kMaxControlGrowth = 32;
constexpr std::size_t kControlGrowthAllowance = std::size_t{1} << 20;

// Reads the payload that starts at the file's current position and is payloadLength bytes long,
// decoding a compressed control block. Returns none for a payload that is damaged or that the
// updater cannot apply: one that does not fit its own length, whose compressed segments do not
// decode (or, for the control block, decode to more than kMaxControlGrowth times their size plus
// 1 MiB), whose compressed data segment is consumed in other than ascending order, whose counts do
// not fit its control block, whose instructions name a missing source or leave the data segment,
// whose lengths do not add up to the produced length, or that lacks the data segment as source 0
// and a file as source 1.
std::unique_ptr<DeltaHeader> ReadDeltaHeader(HANDLE file, std::uint32_t payloadLength);

}  // namespace kestrane
