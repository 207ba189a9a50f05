#include "format/approx_payload.h"

#include <algorithm>

#include "format/archive_format.h"
#include "format/read_ahead_decoder.h"
#include "format/segment_encoder.h"
#include "format/zero_runs.h"

namespace kestrane {
namespace {

std::uint64_t ZigZag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t UnZigZag(std::uint64_t value) {
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

void AppendVarint64(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<unsigned char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<unsigned char>(value));
}

// The five streams before compression; the literals are the payload's own.
struct PlainStreams {
    Bytes columns[3];
    Bytes differences;
    const Bytes& literals;
    const Bytes& operator[](std::size_t i) const {
        return i < 3 ? columns[i] : i == 3 ? differences : literals;
    }
};

StreamContexts ContextsOf(std::size_t stream, ApproxDifferences layout) {
    return stream == static_cast<std::size_t>(ApproxStream::kDifferences) &&
                   layout == ApproxDifferences::kZeroRuns
               ? StreamContexts::kPairs
               : StreamContexts::kFew;
}

PlainStreams PlainStreamsOf(const ApproxPayload& payload, ApproxDifferences layout) {
    PlainStreams plain{{},
                       layout == ApproxDifferences::kZeroRuns ? ZeroRunsOf(payload.differences)
                                                              : payload.differences,
                       payload.literals};
    for (const ApproxCopy& copy : payload.copies) {
        AppendVarint64(plain.columns[0], copy.copyLength);
        AppendVarint64(plain.columns[1], copy.literalLength);
        AppendVarint64(plain.columns[2], ZigZag(copy.offsetStep));
    }
    return plain;
}

}  // namespace

std::uint64_t QuickApproxPayloadSize(const ApproxPayload& payload) {
    const PlainStreams plain = PlainStreamsOf(payload, ApproxDifferences::kZeroRuns);
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < kApproxStreamCount; ++i) {
        size += QuickStoredSize(PayloadCompression::kApprox, plain[i],
                                ContextsOf(i, ApproxDifferences::kZeroRuns));
    }
    return size;
}

bool EncodeApproxPayload(const ApproxPayload& payload, Bytes& out, ProgressCounter* progress,
                         ApproxDifferences layout) {
    const PlainStreams plain = PlainStreamsOf(payload, layout);
    Bytes data, stored[kApproxStreamCount];
    for (std::size_t i = 0; i < kApproxStreamCount; ++i) {
        if (!StoreSegment(PayloadCompression::kApprox, plain[i], stored[i], progress,
                          ContextsOf(i, layout)))
            return false;
        // Literals are new code or data: which contexts suit them depends on the program (the
        // defaults are 1% smaller on the two largest bench pairs, up to 0.2% larger on the small
        // ones), so both are tried; the stream's header says which.
        if (i == static_cast<std::size_t>(ApproxStream::kLiterals)) {
            Bytes withCode;
            if (!StoreSegment(PayloadCompression::kApprox, plain[i], withCode, progress,
                              StreamContexts::kCode))
                return false;
            if (withCode.size() < stored[i].size()) stored[i] = std::move(withCode);
        }
        // An empty stream is its header alone: the coder's closing bytes would follow the
        // stream's declared end.
        if (plain[i].empty()) stored[i].resize(kLzmaHeaderSize);
        data.insert(data.end(), stored[i].begin(), stored[i].end());
    }
    PayloadFields fields = payload;
    // Source 0 is the data segment as stored: the streams.
    fields.sources[0].length = static_cast<std::uint32_t>(data.size());
    Bytes control = EncodeControlFields(fields, !data.empty(),
                                        static_cast<std::uint32_t>(payload.copies.size()));
    AppendVarint(control, static_cast<std::uint32_t>(payload.copies.size()));
    for (const Bytes& stream : stored)
        AppendVarint(control, static_cast<std::uint32_t>(stream.size()));
    Bytes storedControl;
    if (!StoreSegment(PayloadCompression::kApprox, control, storedControl, progress)) return false;
    AssemblePayload(fields, PayloadCompression::kApprox, data, storedControl, out,
                    layout == ApproxDifferences::kZeroRuns ? kPayloadFlagZeroRuns : 0);
    return true;
}

// One column of varints, decoded as it is read.
class ApproxCopies::Column {
  public:
    explicit Column(std::unique_ptr<SegmentDecoder> decoder) : decoder_(std::move(decoder)) {}
    bool Read(std::uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (position_ == filled_ && !Refill()) return false;
            const unsigned char byte = buffer_[position_++];
            value |= std::uint64_t(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;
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

bool ApproxCopies::Open(ByteSource& archive, const DeltaHeader& delta, bool withData,
                        bool decodeAside) {
    std::uint64_t declared[kApproxStreamCount] = {};
    std::uint64_t at = delta.dataOffset;
    for (std::size_t i = 0; i < kApproxStreamCount; ++i) {
        const std::uint32_t length = delta.streamLengths[i];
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
                std::make_unique<ReadAheadDecoder>(PayloadCompression::kApprox, std::move(stored)));
        } else if (i < 3 || withData) {
            stored_.push_back(
                std::make_unique<StoredAt>(archive, static_cast<std::uint32_t>(at), length));
            auto decoder = SegmentDecoder::Create(PayloadCompression::kApprox, *stored_.back());
            if (i < 3) {
                columns_.push_back(std::make_unique<Column>(std::move(decoder)));
            } else {
                data_.push_back(std::move(decoder));
            }
        }
        at += length;
    }
    if (withData && delta.zeroRuns) {
        auto expanded = std::make_unique<ZeroRunDecoder>(std::move(data_[0]));
        zeroRuns_ = expanded.get();
        data_[0] = std::move(expanded);
    }
    left_ = delta.instructionCount;
    oldLength_ = delta.sources.size() > 1 ? delta.sources[1].length : 0;
    toLength_ = delta.toLength;
    differenceLength_ = declared[3];
    literalLength_ = declared[4];
    if (delta.zeroRuns) {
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
