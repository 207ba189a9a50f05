#include "format/read/approx_copies.h"

#include <algorithm>

#include "format/archive_format.h"
#include "format/read/read_ahead_decoder.h"
#include "format/varint.h"

namespace kestrane {

// One column of varints, decoded as it is read.
class ApproxCopies::Column {
  public:
    explicit Column(std::unique_ptr<SegmentDecoder> decoder) : decoder_(std::move(decoder)) {}
    bool Read(std::uint64_t& value) {
        return ReadVarintBytes(
            [this](std::uint8_t& byte) {
                if (position_ == filled_ && !Refill()) return false;
                byte = buffer_[position_++];
                return true;
            },
            kVarint64Bytes, value);
    }
    // Nothing is left of the stream, and no stored byte follows it.
    bool Ended() { return position_ == filled_ && decoder_->Ended(); }

  private:
    bool Refill() {
        std::size_t produced = 0;
        bool ended = false;
        if (!decoder_->ReadSome(buffer_, sizeof buffer_, produced, ended) || produced == 0)
            return false;
        position_ = 0;
        filled_ = produced;
        return true;
    }
    std::unique_ptr<SegmentDecoder> decoder_;
    unsigned char buffer_[4096];
    std::size_t position_ = 0, filled_ = 0;
};

namespace {

// A stream decoded aside must be long enough to be worth a thread, and its stored bytes are held
// whole: few enough that the updater's memory stays small.
constexpr std::uint64_t kWorthDecodingAside = std::uint64_t{1} << 20;
constexpr std::uint32_t kMostStoredAside = 2u << 20;

}  // namespace

ApproxCopies::ApproxCopies() = default;
ApproxCopies::~ApproxCopies() = default;

bool ApproxCopies::failed() const {
    return readFailed_ ||
           std::any_of(stored_.begin(), stored_.end(),
                       [](const std::unique_ptr<StoredAt>& s) { return s->failed(); });
}

bool ApproxCopies::Open(ByteSource& archive, const ApproxStreams& streams, Reading reading) {
    const bool withData = reading != Reading::kColumnsOnly;
    const bool decodeAside = reading == Reading::kWithDataDecodedAside;
    std::uint64_t declared[kApproxStreamCount] = {};
    std::uint64_t at = streams.dataOffset;
    for (std::size_t i = 0; i < kApproxStreamCount; ++i) {
        const std::uint32_t length = streams.lengths[i];
        unsigned char header[kLzmaHeaderSize];
        // The five decoders are held at once: each dictionary within the form's bound.
        if (length < kLzmaHeaderSize || !archive.ReadAt(at, header, sizeof header) ||
            !ReadLzmaHeader(header, declared[i], kApproxMaxDictionary)) {
            return false;
        }
        // A column may decode to no more than a control block may: real ones shrink; more is a
        // stream built to spend the loader's time on copies of nothing.
        if (i < 3 &&
            declared[i] > kControlGrowthAllowance + kMaxControlGrowth * std::uint64_t{length})
            return false;
        if (i >= 3 && withData && decodeAside && declared[i] >= kWorthDecodingAside &&
            length <= kMostStoredAside) {
            Bytes stored(length);
            if (!archive.ReadAt(at, stored.data(), length)) {
                readFailed_ = true;
                return false;
            }
            data_.push_back(
                std::make_unique<ReadAheadDecoder>(SegmentCodec::kLzma, std::move(stored)));
        } else if (i < 3 || withData) {
            stored_.push_back(
                std::make_unique<StoredAt>(archive, static_cast<std::uint32_t>(at), length));
            auto decoder = SegmentDecoder::Create(SegmentCodec::kLzma, *stored_.back());
            if (i < 3) {
                columns_.push_back(std::make_unique<Column>(std::move(decoder)));
            } else {
                data_.push_back(std::move(decoder));
            }
        }
        at += length;
    }
    if (withData && streams.zeroRuns) {
        auto expanded = std::make_unique<ZeroRunDecoder>(std::move(data_[0]));
        zeroRuns_ = expanded.get();
        data_[0] = std::move(expanded);
    }
    left_ = streams.copyCount;
    oldLength_ = streams.oldLength;
    toLength_ = streams.toLength;
    differenceLength_ = declared[3];
    literalLength_ = declared[4];
    if (streams.zeroRuns) {
        // The runs stand for the copied bytes, which are the bytes not taken from literals; each
        // pair stands for one byte at least.
        if (declared[3] % 2 != 0 || literalLength_ > toLength_) return false;
        differenceLength_ = toLength_ - literalLength_;
        if (declared[3] / 2 > differenceLength_) return false;
    }
    // The streams' declared lengths must be the ones the copies use up; every copy takes at least
    // one byte of a column, which bounds the count.
    return differenceLength_ + literalLength_ == toLength_ && left_ <= declared[0];
}

bool ApproxCopies::Next(ApproxCopy& copy, std::uint64_t& oldPosition) {
    if (left_ == 0) return false;
    --left_;
    std::uint64_t copyLength, literalLength, step;
    if (!columns_[0]->Read(copyLength) || !columns_[1]->Read(literalLength) ||
        !columns_[2]->Read(step) || copyLength > kFormatLimit || literalLength > kFormatLimit) {
        return false;
    }
    copy.copyLength = static_cast<std::uint32_t>(copyLength);
    copy.literalLength = static_cast<std::uint32_t>(literalLength);
    copy.offsetStep = UnZigZag(step);
    // The old position stays inside source 1 for the whole copy.
    const std::int64_t position = static_cast<std::int64_t>(position_) + copy.offsetStep;
    if (copy.offsetStep < -static_cast<std::int64_t>(position_) || position < 0 ||
        static_cast<std::uint64_t>(position) > oldLength_ ||
        copyLength > oldLength_ - static_cast<std::uint64_t>(position)) {
        return false;
    }
    oldPosition = static_cast<std::uint64_t>(position);
    position_ = oldPosition + copyLength;
    copied_ += copyLength;
    literal_ += literalLength;
    produced_ += copyLength + literalLength;
    return copied_ <= differenceLength_ && literal_ <= literalLength_ && produced_ <= toLength_;
}

bool ApproxCopies::Complete() {
    return left_ == 0 && copied_ == differenceLength_ && literal_ == literalLength_ &&
           produced_ == toLength_ && (zeroRuns_ == nullptr || zeroRuns_->Ended()) &&
           std::all_of(columns_.begin(), columns_.end(),
                       [](const std::unique_ptr<Column>& column) { return column->Ended(); });
}

}  // namespace kestrane
