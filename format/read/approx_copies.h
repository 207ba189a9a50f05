#pragma once
// The approximate-copy form of a step's payload (flag kPayloadFlagApprox, ours). When code moves,
// thousands of addresses inside it change by a little: exact copies break into short pieces, but a
// copy of the old bytes plus a byte-wise difference (mostly zeros) stays one copy and compresses to
// almost nothing. A payload in this form is a list of copies, each
//   - an offset step added to the old position (the first copy starts from 0),
//   - copyLength bytes of source 1 from there, each plus the next byte of the difference stream
//     (modulo 256), after which the old position is past them,
//   - literalLength bytes of the literal stream;
// held in five streams, each in the .lzma layout with a dictionary of at most kApproxMaxDictionary,
// in this order in the data segment: copy lengths, literal lengths and offset steps (base-128
// varints, the steps zigzag-coded), differences (as zero runs with kPayloadFlagZeroRuns),
// literals. The control block is an LZMA stream of
// the plain fields (two sources: the data segment and the file), the number of copies as the
// instruction count, and the five stored stream lengths as varints in place of instructions.
#include <cstdint>
#include <memory>
#include <vector>

#include "format/read/byte_source.h"
#include <array>

#include "format/archive_format.h"
#include "format/read/segment_decoder.h"
#include "format/read/zero_run_decoder.h"

namespace kestrane {

// Where a payload's streams lie and what its fields say of them, as the loader read them.
struct ApproxStreams {
    std::uint64_t dataOffset = 0;  // absolute position of the first stream in the archive file
    std::array<std::uint32_t, kApproxStreamCount> lengths{};  // stored, in their order
    bool zeroRuns = false;  // the difference stream holds zero runs
    std::uint32_t copyCount = 0;
    std::uint64_t oldLength = 0;  // source 1's
    std::uint64_t toLength = 0;   // the produced version's
};

struct ApproxCopy {
    std::int64_t offsetStep = 0;
    std::uint32_t copyLength = 0;
    std::uint32_t literalLength = 0;
};

// The copies of a payload in this form, read from the archive as they are consumed, each checked:
// the old position stays inside source 1, and the lengths add up to the produced length and to
// what the difference and literal streams declare. With the streams of data (for applying), the
// difference and literal bytes are decoded as they are consumed too.
class ApproxCopies {
  public:
    ApproxCopies();
    ~ApproxCopies();
    // What is read: the columns alone (to check the copies), or the difference and literal
    // streams too (to apply them), a large one whose stored bytes are few enough to hold then
    // decoded ahead on a second thread.
    enum class Reading { kColumnsOnly, kWithData, kWithDataDecodedAside };
    // False when a stream's header is damaged or declares lengths that cannot hold (GetLastError
    // is set when the archive could not be read).
    bool Open(ByteSource& archive, const ApproxStreams& streams, Reading reading);
    // The next copy and the old position it copies from; false when none is left or it breaks
    // the rules.
    bool Next(ApproxCopy& copy, std::uint64_t& oldPosition);
    // Every copy read, the lengths add up, and the column streams end where they should.
    bool Complete();
    // The next length bytes of the difference and the literal stream.
    SegmentDecoder& differences() { return *data_[0]; }
    SegmentDecoder& literals() { return *data_[1]; }
    // A read of the archive failed, as opposed to a damaged stream.
    bool failed() const;

  private:
    class Column;
    std::vector<std::unique_ptr<StoredAt>> stored_;
    bool readFailed_ = false;                       // reading a stream to decode it aside
    std::vector<std::unique_ptr<Column>> columns_;  // copy lengths, literal lengths, offset steps
    std::vector<std::unique_ptr<SegmentDecoder>> data_;  // differences, literals
    ZeroRunDecoder* zeroRuns_ = nullptr;                 // data_[0], when it expands runs
    std::uint32_t left_ = 0;
    std::uint64_t oldLength_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t produced_ = 0, toLength_ = 0;
    std::uint64_t copied_ = 0, differenceLength_ = 0;
    std::uint64_t literal_ = 0, literalLength_ = 0;
};

}  // namespace kestrane
