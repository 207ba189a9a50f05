#include "format/read/apply_delta.h"

#include <algorithm>

#include "format/read/approx_copies.h"

#include "digest/file_digest.h"

namespace kestrane {

OutputStream::OutputStream(Writer write, BackgroundMd5* hasher)
    : write_(std::move(write)), hasher_(hasher), buffers_(hasher != nullptr ? kRotation : 1) {
    for (Buffer& buffer : buffers_)
        buffer.bytes = std::make_unique_for_overwrite<unsigned char[]>(kCopyBufferSize);
    Md5Init(&digest_);
}

OutputStream::~OutputStream() {
    if (hasher_ != nullptr) hasher_->Wait(lastTicket_);
}

bool OutputStream::CopyFrom(ByteSource& source, std::uint64_t offset, std::uint32_t length) {
    return CopyFrom(length, [&source, &offset](unsigned char* to, std::uint32_t chunk) {
        const bool read = source.ReadAt(offset, to, chunk);
        offset += chunk;
        return read;
    });
}

bool OutputStream::CopyFrom(SegmentDecoder& segment, std::uint32_t length) {
    return CopyFrom(length, [&segment](unsigned char* to, std::uint32_t chunk) {
        return segment.Read(to, chunk);
    });
}

bool OutputStream::CopyAdding(ByteSource& source, std::uint64_t offset, SegmentDecoder& differences,
                              std::uint32_t length, ReferencePredictor* predictor) {
    if (differences_ == nullptr)
        differences_ = std::make_unique_for_overwrite<unsigned char[]>(kCopyBufferSize);
    unsigned char* added = differences_.get();
    return CopyFrom(length, [&](unsigned char* to, std::uint32_t chunk) {
        if (!source.ReadAt(offset, to, chunk) ||
            (predictor != nullptr && !predictor->Predict(source, offset, to, chunk)) ||
            !differences.Read(added, chunk))
            return false;
        for (std::uint32_t i = 0; i < chunk; ++i)
            to[i] = static_cast<unsigned char>(to[i] + added[i]);
        if (predictor != nullptr) predictor->Learn(to, offset, chunk);
        offset += chunk;
        return true;
    });
}

template <typename ReadInto>
bool OutputStream::CopyFrom(std::uint32_t length, ReadInto read) {
    while (length > 0) {
        std::uint32_t chunk = std::min(length, kCopyBufferSize - filled_);
        if (!read(Current() + filled_, chunk)) return false;
        filled_ += chunk;
        length -= chunk;
        if (filled_ == kCopyBufferSize && !Flush()) return false;
    }
    return true;
}

bool OutputStream::Flush() {
    if (filled_ == 0) return true;
    if (hasher_ == nullptr) {
        Md5Update(&digest_, Current(), filled_);
    } else {
        lastTicket_ = buffers_[current_].ticket = hasher_->Submit(Current(), filled_);
    }
    const bool ok = write_(Current(), filled_);
    filled_ = 0;
    if (hasher_ != nullptr) {
        current_ = (current_ + 1) % buffers_.size();
        hasher_->Wait(buffers_[current_].ticket);
    }
    return ok;
}

void OutputStream::Finish(unsigned char* digest) {
    if (hasher_ != nullptr) {
        hasher_->Finish(digest);
    } else {
        Md5Final(digest, &digest_);
    }
}

namespace {

// What stopped a step whose last error was cleared before the work: a read or a write that failed
// sets the last error; damaged data does not. The same fault gives the same reason in every form.
RebuildResult FailureSinceCleared() {
    return GetLastError() != NO_ERROR ? RebuildResult::kFailed : RebuildResult::kWrongOutput;
}

RebuildResult Finished(const DeltaHeader& delta, OutputStream& output) {
    if (!output.Flush()) return RebuildResult::kFailed;
    unsigned char digest[kDigestSize];
    output.Finish(digest);
    return DigestEqual(digest, delta.toDigest.data()) ? RebuildResult::kDone
                                                      : RebuildResult::kWrongOutput;
}

// Where the copies of a payload with predicted references put the old bytes: its columns read
// once before the step is applied. False when they break the rules or are too many to map.
bool MapCopies(ByteSource& archive, const DeltaHeader& delta, CopyMap& map, bool& readFailed) {
    ApproxCopies copies;
    readFailed = false;
    if (!copies.Open(archive, delta.Streams(), ApproxCopies::Reading::kColumnsOnly)) {
        readFailed = copies.failed();
        return false;
    }
    ApproxCopy copy;
    std::uint64_t position, produced = 0;
    for (std::uint32_t i = 0; i < delta.instructionCount; ++i) {
        if (!copies.Next(copy, position) || !map.Add(position, produced, copy.copyLength)) {
            readFailed = copies.failed();
            return false;
        }
        produced += std::uint64_t{copy.copyLength} + copy.literalLength;
    }
    map.Seal();
    return true;
}

// The approximate-copy form: each copy's old bytes (its references predicted, in that form) plus
// its differences, then its literals, every stream decoded as it is consumed.
RebuildResult ApplyApprox(ByteSource& archive, const DeltaHeader& delta, StepSources& sources,
                          OutputStream& output, DecodeAside aside) {
    CopyMap map;
    Relocations relocations;
    std::unique_ptr<ReferencePredictor> predictor;
    std::unique_ptr<LiteralBranches> branches;
    if (delta.form.references) {
        bool readFailed;
        SetLastError(NO_ERROR);
        if (!MapCopies(archive, delta, map, readFailed))
            return readFailed ? RebuildResult::kFailed : RebuildResult::kWrongOutput;
        SetLastError(NO_ERROR);
        if (!relocations.ReadOld(delta.layout, sources.At(1))) return FailureSinceCleared();
        predictor = std::make_unique<ReferencePredictor>(delta.layout, map, relocations.Listed());
        branches = std::make_unique<LiteralBranches>(delta.layout);
    }
    ApproxCopies copies;
    if (!copies.Open(archive, delta.Streams(),
                     aside == DecodeAside::kWhenLarge ? ApproxCopies::Reading::kWithDataDecodedAside
                                                      : ApproxCopies::Reading::kWithData))
        return copies.failed() ? RebuildResult::kFailed : RebuildResult::kWrongOutput;
    ApproxCopy copy;
    std::uint64_t position, produced = 0;
    for (std::uint32_t i = 0; i < delta.instructionCount; ++i) {
        if (!copies.Next(copy, position)) {
            return copies.failed() ? RebuildResult::kFailed : RebuildResult::kWrongOutput;
        }
        if (predictor != nullptr) predictor->BeginCopy(position, copy.copyLength, produced);
        produced += std::uint64_t{copy.copyLength} + copy.literalLength;
        // A stream that does not decode is damaged data; a source or archive that cannot be read
        // is a failed read.
        SetLastError(NO_ERROR);
        if (!output.CopyAdding(sources.At(1), position, copies.differences(), copy.copyLength,
                               predictor.get()))
            return FailureSinceCleared();
        if (branches != nullptr) {
            branches->BeginRun(produced - copy.literalLength, copy.literalLength);
            if (!output.CopyFrom(copy.literalLength, [&](unsigned char* to, std::uint32_t chunk) {
                    return branches->Read(copies.literals(), to, chunk);
                }))
                return FailureSinceCleared();
        } else if (!output.CopyFrom(copies.literals(), copy.literalLength)) {
            return FailureSinceCleared();
        }
    }
    if (!copies.Complete()) return RebuildResult::kWrongOutput;
    return Finished(delta, output);
}

}  // namespace

RebuildResult ApplyDelta(ByteSource& archive, const DeltaHeader& delta, StepSources& sources,
                         OutputStream& output, DecodeAside aside) {
    PayloadBody body;
    switch (body.Read(archive, delta)) {
        case PayloadBody::Status::kRead:
            break;
        case PayloadBody::Status::kReadFailed:
            return RebuildResult::kFailed;
        case PayloadBody::Status::kDamaged:
            return RebuildResult::kWrongOutput;
    }
    if (!sources.Open(body.sources())) return RebuildResult::kSourceMissing;
    if (delta.form.layout == PayloadLayout::kApproxCopies)
        return ApplyApprox(archive, delta, sources, output, aside);
    const bool sequential = delta.sources[0].sequential != 0;
    // A compressed data segment is decoded as the instructions consume it, front to back (the
    // rules refuse offsets that go back).
    StoredAt stored(archive, delta.dataOffset, delta.StoredDataLength());
    std::unique_ptr<SegmentDecoder> segment = SegmentDecoder::Create(delta.form.codec, stored);
    std::uint64_t segmentPosition = 0;
    for (std::uint32_t i = 0; i < delta.instructionCount; ++i) {
        DeltaInstruction instruction;
        // An instruction that breaks the rules is a damaged payload, as a wrong byte would be; a
        // control block that cannot be read is a failed read.
        SetLastError(NO_ERROR);
        if (!body.Next(instruction)) return FailureSinceCleared();
        if (instruction.sourceIndex != 0) {
            if (!output.CopyFrom(sources.At(instruction.sourceIndex), instruction.offset,
                                 instruction.length)) {
                return RebuildResult::kFailed;
            }
            continue;
        }
        const std::uint64_t offset = sequential ? segmentPosition : instruction.offset;
        if (segment == nullptr) {
            if (!output.CopyFrom(archive, delta.dataOffset + offset, instruction.length))
                return RebuildResult::kFailed;
        } else {
            // A segment that does not decode is damaged data, as a plain one with a wrong byte
            // would be: the output cannot be the version the step promises. A segment that cannot
            // be read, or an output that cannot be written, is a failed read or write.
            SetLastError(NO_ERROR);
            if (!segment->Skip(offset - segmentPosition) ||
                !output.CopyFrom(*segment, instruction.length)) {
                return FailureSinceCleared();
            }
        }
        segmentPosition = offset + instruction.length;
    }
    if (!body.Complete()) return RebuildResult::kWrongOutput;
    return Finished(delta, output);
}

}  // namespace kestrane
