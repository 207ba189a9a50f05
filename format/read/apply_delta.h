#pragma once
// The one interpreter of a payload's instructions. The updater applies a step with it from the
// archive file and the source files to its scratch file; patchbuild proves every payload it writes
// with it, from the written bytes in memory, before the archive exists.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "digest/background_md5.h"
#include "format/read/byte_source.h"
#include "format/read/payload_reader.h"
#include "digest/md5.h"
#include "format/read/reference_prediction.h"
#include "format/read/segment_decoder.h"

namespace kestrane {

enum class RebuildResult {
    kDone,           // the output holds exactly the delta's result
    kSourceMissing,  // a source file could not be opened; nothing was written
    kFailed,         // a read or write failed (GetLastError tells why)
    kWrongOutput,    // the output's digest is not the expected one, or the payload is damaged
};

// Gathers the output in copy buffers and hands it on and to the digest in whole buffers, so that
// many short instructions cost few writes. With a BackgroundMd5 the digest of a buffer is computed
// while it is written and the next one is filled; the buffers then rotate, and one is refilled
// only once it was hashed.
class OutputStream {
  public:
    // Where each full buffer goes; false stops the output.
    using Writer = std::function<bool(const unsigned char* data, std::uint32_t length)>;
    OutputStream(Writer write, BackgroundMd5* hasher);
    // The hasher may still read the buffers: they live until it is done with them.
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Copies length bytes at offset of source to the output.
    bool CopyFrom(ByteSource& source, std::uint64_t offset, std::uint32_t length);
    // Copies the next length decoded bytes of a compressed segment to the output.
    bool CopyFrom(SegmentDecoder& segment, std::uint32_t length);
    // Copies length bytes at offset of source, each plus the next byte of differences; with a
    // predictor (begun on this copy), the predicted bytes in place of the source's.
    bool CopyAdding(ByteSource& source, std::uint64_t offset, SegmentDecoder& differences,
                    std::uint32_t length, ReferencePredictor* predictor = nullptr);
    // Copies length bytes to the output, read by read(to, chunk) a chunk at a time.
    template <typename ReadInto>
    bool CopyFrom(std::uint32_t length, ReadInto read);
    bool Flush();
    void Finish(unsigned char* digest);

  private:
    static constexpr std::size_t kRotation = 4;
    struct Buffer {
        std::unique_ptr<unsigned char[]> bytes;
        std::uint64_t ticket = 0;  // the submission that hashes it; 0: free
    };
    unsigned char* Current() { return buffers_[current_].bytes.get(); }

    Writer write_;
    BackgroundMd5* hasher_;
    std::vector<Buffer> buffers_;
    std::size_t current_ = 0;
    std::uint32_t filled_ = 0;
    std::uint64_t lastTicket_ = 0;
    Md5Context digest_;
    std::unique_ptr<unsigned char[]> differences_;  // for CopyAdding, made on first use
};

// The files a step reads besides the archive, opened once the source table is read.
class StepSources {
  public:
    virtual ~StepSources() = default;
    // Opens sources 1 and on of the table; false when one cannot be opened.
    virtual bool Open(const std::vector<DeltaSource>& table) = 0;
    // Source `index` (1 and on) once opened.
    virtual ByteSource& At(std::uint32_t index) = 0;
};

// Applies delta's instructions to output: source 0 is the data segment in archive, the others come
// from sources. The source table and the instructions are read from the archive again and checked
// as they are used; a compressed data segment is decoded as the instructions consume it. The
// output's digest is checked against the delta's toDigest.
// Whether a large stream of the approximate-copy form may be decoded on a second thread while the
// copies are applied.
enum class DecodeAside { kNever, kWhenLarge };
RebuildResult ApplyDelta(ByteSource& archive, const DeltaHeader& delta, StepSources& sources,
                         OutputStream& output, DecodeAside aside = DecodeAside::kNever);

}  // namespace kestrane
