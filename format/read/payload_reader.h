#pragma once
// The header, source table and instruction list of one delta payload (the uncompressed xdelta 1.1
// delta format). The data segment itself stays in the archive file; only its position is kept.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "format/archive_format.h"
#include "format/payload_fields.h"
#include "format/read/approx_copies.h"
#include "format/read/byte_source.h"
#include "format/read/reference_prediction.h"
#include "digest/md5.h"
#include "format/read/segment_decoder.h"

namespace kestrane {

// A payload as it lies in an archive: its fields, with only the first two sources, and where its
// parts are. The whole source table and the instructions stay in the archive and are read again
// when the step is applied or listed (PayloadBody), so that the instructions of many records never
// pile up in memory.
struct DeltaHeader : PayloadFields {
    PayloadForm form;
    std::uint32_t fromNameLength = 0;
    std::uint32_t toNameLength = 0;
    std::uint32_t dataOffset = 0;     // absolute position of the data segment in the archive file
    std::uint32_t controlOffset = 0;  // from the payload's start
    std::uint32_t controlStart = 0;   // absolute position of the stored control block
    std::uint32_t controlLength = 0;  // its stored bytes
    std::uint32_t hasData = 0;
    std::uint32_t sourceCount = 0;       // in the whole table; `sources` holds the first two
    std::uint32_t instructionCount = 0;  // in the approximate-copy form: its copies
    // The approximate-copy form: the stored length of each stream, in their order.
    std::array<std::uint32_t, kApproxStreamCount> streamLengths{};
    // With predicted references: the images' layout.
    ImageLayout layout;

    // The approximate-copy form: where its streams are and what they must add up to.
    ApproxStreams Streams() const {
        return {dataOffset,
                streamLengths,
                form.zeroRuns,
                instructionCount,
                sources.size() > 1 ? sources[1].length : 0,
                toLength};
    }
    // The bytes the data segment takes in the archive: those between the names and the control
    // block.
    std::uint32_t StoredDataLength() const {
        return controlOffset - (kPayloadHeaderSize + fromNameLength + toNameLength);
    }
    // The data segment's length as instructions see it: the stored bytes, or what a compressed
    // segment declares (source 0's length).
    std::uint32_t DataLength() const {
        if (form.codec == SegmentCodec::kNone) return StoredDataLength();
        return sources.empty() ? 0 : sources[0].length;
    }
};

// A cursor over bytes that come in chunks: all at once from memory, or a chunk at a time from a
// subclass that refills it (a control block decoded as it is read).
class ByteReader {
  public:
    ByteReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    virtual ~ByteReader() = default;
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;
    // The bytes at hand, without a refill: for bytes in memory, all that are left.
    std::size_t Remaining() const { return size_ - position_; }
    bool ReadByte(std::uint8_t& value) {
        if (position_ == size_ && !Refill()) return false;
        value = data_[position_++];
        return true;
    }
    bool ReadBytes(void* out, std::size_t length);

  protected:
    // Makes the next chunk current; false when there is none (a current chunk is never empty).
    virtual bool Refill() { return false; }
    void SetChunk(const unsigned char* data, std::size_t size) {
        data_ = data;
        size_ = size;
        position_ = 0;
    }

  private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Reads one varint of the control block (format/varint.h: at most five bytes, the value modulo
// 2^32). False when the bytes end first or the varint runs longer than five bytes.
bool ReadVarint(ByteReader& reader, std::uint32_t& value);

// Checks a payload's instructions one at a time, in order, against what applying them relies on:
// every source index inside the table, every copy of the data segment inside it (a compressed
// segment is decoded front to back: its offsets may skip ahead, never back), and lengths that add
// up to the produced length.
class InstructionRules {
  public:
    explicit InstructionRules(const DeltaHeader& delta);
    bool Accept(const DeltaInstruction& instruction);
    // Every instruction accepted and the lengths add up to the produced length.
    bool Complete() const { return total_ == toLength_; }

  private:
    std::uint32_t sourceCount_;
    std::uint64_t dataLength_;
    std::uint64_t toLength_;
    bool sequential_;
    bool streamed_;
    bool dataOnly_;
    std::uint64_t sequentialUsed_ = 0;
    std::uint64_t streamedEnd_ = 0;
    std::uint64_t total_ = 0;
};

class ControlReader;

// A payload's whole source table and its instructions, read from the archive again. The control
// block is read (and decoded) as the instructions are consumed, so that only one chunk of it is
// in memory; each instruction is checked by InstructionRules.
class PayloadBody {
  public:
    enum class Status { kRead, kReadFailed, kDamaged };
    PayloadBody();
    ~PayloadBody();
    // Reads delta's control block up to its instructions: kReadFailed when the archive cannot be
    // read (GetLastError tells why), kDamaged when it no longer holds what the loader accepted.
    Status Read(ByteSource& archive, const DeltaHeader& delta);
    const std::vector<DeltaSource>& sources() const { return sources_; }
    // The next instruction; false when none is left or it breaks the rules.
    bool Next(DeltaInstruction& instruction);
    // Every instruction was read and they add up to the produced length.
    bool Complete() const;

  private:
    std::vector<DeltaSource> sources_;
    std::unique_ptr<ControlReader> instructions_;
    std::unique_ptr<InstructionRules> rules_;
    std::uint32_t left_ = 0;
};

// Reads the payload that starts at `start` in the archive and is payloadLength bytes long,
// decoding a compressed control block and checking every instruction. Returns none for a payload
// that is damaged or that the updater cannot apply: one that does not fit its own length, whose
// compressed segments do not decode (or, for the control block, decode to more than
// kMaxControlGrowth times their size plus 1 MiB), whose compressed data segment is consumed in
// other than ascending order, whose counts do not fit its control block, with more than
// kMaxDeltaSources sources, whose instructions name a missing source or leave the data segment,
// whose lengths do not add up to the produced length, or that lacks the data segment as source 0
// and a file as source 1.
std::unique_ptr<DeltaHeader> ReadDeltaHeader(ByteSource& archive, std::uint32_t start,
                                             std::uint32_t payloadLength);

}  // namespace kestrane
