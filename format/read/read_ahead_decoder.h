#pragma once
// A stream decoded on a second thread, a few buffers ahead of its reader, from its stored bytes
// read whole beforehand (the thread touches nothing else): decoding a large step's differences
// then overlaps with applying them instead of adding to it. It hands out the inner decoder's bytes
// and fails where it fails, except that the bytes decoded just before a failure, in the buffer
// that failed, are not handed out.
#include <cstddef>
#include <deque>
#include <memory>

#include "format/read/segment_decoder.h"
#include "platform/threads.h"

namespace kestrane {

class ReadAheadDecoder : public SegmentDecoder {
  public:
    ReadAheadDecoder(SegmentCodec codec, Bytes stored);
    ~ReadAheadDecoder() override;  // stops the thread after the buffer it is decoding
    ReadAheadDecoder(const ReadAheadDecoder&) = delete;
    ReadAheadDecoder& operator=(const ReadAheadDecoder&) = delete;

    bool InputFollows() override;

  protected:
    bool Decode(unsigned char* out, std::size_t capacity, std::size_t& produced,
                bool& ended) override;

  private:
    void Work();

    Bytes stored_;
    StoredInMemory input_;
    std::unique_ptr<SegmentDecoder> inner_;
    std::deque<Bytes> ready_;  // decoded and not yet read, in order
    std::size_t readFromFront_ = 0;
    bool ended_ = false;   // the inner decoder reached the stream's end
    bool failed_ = false;  // the inner decoder failed after what is in ready_
    bool stopping_ = false;
    Mutex mutex_;
    Condition changed_;
    Thread worker_;
};

}  // namespace kestrane
