#pragma once
// Differences of approximate copies are mostly zeros with a changed byte every dozen or so (the
// addresses that moved). Stored as they are, the LZMA coder spends most of a step's time matching
// the zeros; stored as zero runs, the stream is a seventh as long, codes ten times faster and
// compresses smaller, because each changed byte sits next to the distance from the last one.
//
// The layout: pairs of bytes (run, value), each meaning `run` zero bytes followed by `value`. A
// stretch of 256 or more zeros before a value is written as pairs (255, 0) of 256 zeros each; the
// zeros after the last nonzero byte end with the pair (run - 1, 0).
#include <cstddef>
#include <memory>

#include "format/read/segment_decoder.h"

namespace kestrane {

// The bytes that the zero runs of an inner stream stand for, expanded as they are read.
class ZeroRunDecoder : public SegmentDecoder {
  public:
    explicit ZeroRunDecoder(std::unique_ptr<SegmentDecoder> runs);
    bool InputFollows() override { return runs_->InputFollows(); }

  protected:
    bool Decode(unsigned char* out, std::size_t capacity, std::size_t& produced,
                bool& ended) override;

  private:
    // The next pair in `buffer_`; false at the inner stream's end (ended_) or on damage.
    bool NextPair();

    std::unique_ptr<SegmentDecoder> runs_;
    unsigned char buffer_[16384];
    std::size_t position_ = 0, filled_ = 0;
    std::size_t zeros_ = 0;  // of the current pair, not yet handed out
    bool valuePending_ = false;
    unsigned char value_ = 0;
    bool ended_ = false;
};

}  // namespace kestrane
