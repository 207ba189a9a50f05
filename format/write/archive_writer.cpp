/*
 * Lays out a patch archive through a ByteSink as records arrive. The constructor writes the record
 * count and a zeroed table. Each AddRecord aligns to 4 bytes, writes a zeroed header and the
 * payload, and patches the record's table entry behind it. Finish then appends each record's name
 * and comment to the string pool and patches the headers with their offsets, the time and the
 * digest. ok_ turns false at the first failure and stays false, and once it is false no further
 * bytes are written.
 */
#include "format/write/archive_writer.h"

#include <algorithm>
#include <cstring>

#include "format/archive_format.h"

namespace kestrane {
namespace {

void AppendLittleEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

void PutLittleEndian32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void AppendText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

bool MemorySink::Append(const unsigned char* data, std::size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    return true;
}

bool MemorySink::WriteAt(std::uint64_t offset, const unsigned char* data, std::size_t size) {
    // Only overwrites bytes already written; testing the offset first keeps size - offset from
    // wrapping.
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(bytes.data() + offset, data, size);
    return true;
}

ArchiveWriter::ArchiveWriter(ByteSink& sink, std::uint32_t recordCount)
    : sink_(sink), recordCount_(recordCount) {
    Bytes table;
    AppendLittleEndian32(table, recordCount);
    // Three records, for example, take kRecordCountSize + 3 * kTableEntrySize bytes, all zero
    // after the count.
    table.resize(kRecordCountSize + std::size_t{kTableEntrySize} * recordCount,
                 0);  // filled in as records are added
    ok_ = sink_.Append(table.data(), table.size());
}

bool ArchiveWriter::AlignTo4() {
    static const unsigned char kZeros[kArchiveAlignment - 1] = {};
    // The bytes to the next multiple of 4: a size of 10 needs 2, and a size of 12 needs none.
    const std::uint64_t gap =
        (kArchiveAlignment - sink_.Size() % kArchiveAlignment) % kArchiveAlignment;
    return sink_.Append(kZeros, static_cast<std::size_t>(gap));
}

bool ArchiveWriter::AddRecord(const std::string& name, FILETIME fileTime,
                              const std::string& comment, const Digest& digest,
                              const Bytes& payload) {
    // Each string's length is later stored in one byte, so longer names and comments are refused,
    // as is a record beyond the declared count.
    if (records_.size() >= recordCount_ || name.size() > 255 || comment.size() > 255)
        return ok_ = false;
    ok_ = ok_ && AlignTo4();
    const std::uint64_t offset = sink_.Size();
    const std::uint64_t length = kRecordHeaderSize + std::uint64_t{payload.size()};
    static const unsigned char kHeader[kRecordHeaderSize] =
        {};  // written once the strings are laid out
    // The size limit is checked before anything of this record is written.
    ok_ = ok_ && offset + length <= kFormatLimit && sink_.Append(kHeader, sizeof kHeader) &&
          sink_.Append(payload.data(), payload.size());
    Bytes entry;
    AppendLittleEndian32(entry, static_cast<std::uint32_t>(offset));
    AppendLittleEndian32(entry, static_cast<std::uint32_t>(length));
    // The entry, offset then length as little-endian 32-bit values, goes into this record's slot
    // in the table.
    ok_ = ok_ && sink_.WriteAt(kRecordCountSize + kTableEntrySize * records_.size(), entry.data(),
                               entry.size());
    records_.push_back({name, fileTime, comment, digest, offset});
    return ok_;
}

bool ArchiveWriter::Finish() {
    if (records_.size() != recordCount_) return ok_ = false;
    auto appendString = [this](const std::string& text, std::uint32_t& at) {
        ok_ = ok_ && AlignTo4();
        at = static_cast<std::uint32_t>(sink_.Size());
        Bytes bytes;
        // Each string is its length byte, its text and a zero: "ab" becomes 2, 'a', 'b', 0.
        bytes.push_back(static_cast<unsigned char>(text.size()));
        AppendText(bytes, text);
        bytes.push_back(0);
        ok_ = ok_ && sink_.Append(bytes.data(), bytes.size());
    };
    for (const Pending& record : records_) {
        std::uint32_t nameAt = 0, commentAt = 0;
        appendString(record.name, nameAt);
        appendString(record.comment, commentAt);
        Bytes header(kRecordHeaderSize, 0);
        PutLittleEndian32(header, kRecordNameOffsetAt, nameAt);
        PutLittleEndian32(header, kRecordTimeLowAt, record.fileTime.dwLowDateTime);
        PutLittleEndian32(header, kRecordTimeHighAt, record.fileTime.dwHighDateTime);
        PutLittleEndian32(header, kRecordCommentOffsetAt, commentAt);
        std::copy(record.digest.begin(), record.digest.end(), header.begin() + kRecordDigestAt);
        // Replaces the zeroed placeholder that AddRecord wrote.
        ok_ = ok_ && sink_.WriteAt(record.offset, header.data(), header.size());
    }
    return ok_ = ok_ && sink_.Size() <= kFormatLimit;
}

Bytes EncodeArchive(const std::vector<ArchiveRecord>& records) {
    MemorySink sink;
    ArchiveWriter writer(sink, static_cast<std::uint32_t>(records.size()));
    for (const ArchiveRecord& record : records) {
        writer.AddRecord(record.name, record.fileTime, record.comment, record.digest,
                         record.payload);
    }
    writer.Finish();
    return std::move(sink.bytes);
}

}  // namespace kestrane
