#pragma once
// The header, source table and instruction list of one delta payload (the uncompressed xdelta 1.1
// delta format). The data segment itself stays in the archive file; only its position is kept.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "updater/md5.h"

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

    // Length of the data segment: the bytes between the names and the control block.
    std::uint32_t DataLength() const {
        return controlOffset - (32 + fromNameLength + toNameLength);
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

// Reads the payload that starts at the file's current position and is payloadLength bytes long.
// Returns none for a payload that is damaged or that the updater cannot apply: one that does not
// fit its own length, whose counts do not fit its control block, whose instructions name a missing
// source or leave the data segment, whose lengths do not add up to the produced length, or that
// lacks the data segment as source 0 and a file as source 1.
std::unique_ptr<DeltaHeader> ReadDeltaHeader(HANDLE file, std::uint32_t payloadLength);

}  // namespace kestrane
