#include "format/read/archive_reader.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/cp932.h"
#include "common/file_names.h"
#include "format/byte_order.h"
#include "format/read/byte_source.h"
#include "digest/file_io.h"

namespace kestrane {
namespace {

// The bounds every read of one archive is checked against. The small reads of the record headers
// and of the names go through windows of the archive held in memory (the headers and the strings
// lie in two regions, read front to back), so that a table of many records costs few system calls.
class ArchiveBounds {
  public:
    ArchiveBounds(HANDLE file, std::uint32_t start, std::uint64_t size)
        : file(file), start(start), size(size) {}

    bool Contains(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size && length <= size - offset;
    }
    bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t length) {
        if (!Contains(offset, length)) return false;
        if (length > kWindowSize) {
            return file.ReadAt(start + offset, buffer, length);
        }
        Window* window = WindowHolding(offset, length);
        if (window == nullptr) return false;
        std::copy_n(window->bytes.data() + (offset - window->start), length,
                    static_cast<unsigned char*>(buffer));
        return true;
    }

    FileBytes file;
    std::uint32_t start;  // absolute position of the archive start
    std::uint64_t size;   // bytes from the archive start to the end of the file

  private:
    static constexpr std::uint32_t kWindowSize = 1u << 16;
    struct Window {
        std::uint64_t start = 0;
        std::vector<unsigned char> bytes;
        bool Holds(std::uint64_t offset, std::uint32_t length) const {
            return offset >= start && offset + length <= start + bytes.size();
        }
    };

    Window* WindowHolding(std::uint64_t offset, std::uint32_t length) {
        for (std::size_t i = 0; i < 2; ++i) {
            if (windows_[i].Holds(offset, length)) {
                lastUsed_ = i;
                return &windows_[i];
            }
        }
        lastUsed_ = 1 - lastUsed_;  // refill the window used less recently
        Window& window = windows_[lastUsed_];
        window.start = offset;
        window.bytes.resize(std::min<std::uint64_t>(kWindowSize, size - offset));
        if (!file.ReadAt(start + offset, window.bytes.data(),
                         static_cast<std::uint32_t>(window.bytes.size()))) {
            window.bytes.clear();
            return nullptr;
        }
        return &window;
    }

    Window windows_[2];
    std::size_t lastUsed_ = 0;
};

bool ReadString(ArchiveBounds& bounds, std::uint32_t offset, std::string& text) {
    unsigned char length;
    if (!bounds.ReadAt(offset, &length, 1)) return false;
    text.resize(length);
    return bounds.ReadAt(std::uint64_t(offset) + 1, text.data(), length);
}

bool LoadRecord(ArchiveBounds& bounds, PatchRecord& record) {
    if (record.deltaLength < kRecordHeaderSize ||
        !bounds.Contains(record.deltaOffset, record.deltaLength)) {
        return false;
    }
    unsigned char header[kRecordHeaderSize];
    if (!bounds.ReadAt(record.deltaOffset, header, sizeof header)) return false;
    const std::uint32_t nameOffset = ReadLittleEndian32(header + kRecordNameOffsetAt);
    record.fileTime.dwLowDateTime = ReadLittleEndian32(header + kRecordTimeLowAt);
    record.fileTime.dwHighDateTime = ReadLittleEndian32(header + kRecordTimeHighAt);
    const std::uint32_t commentOffset = ReadLittleEndian32(header + kRecordCommentOffsetAt);
    std::copy_n(header + kRecordDigestAt, kDigestSize, record.digest.begin());
    // No version is "any": it only stands for the version a step starts from.
    if (IsAnyDigest(record.digest)) return false;
    record.deltaOffset += kRecordHeaderSize;
    record.deltaLength -= kRecordHeaderSize;

    if (!ReadString(bounds, nameOffset, record.name) ||
        !ReadString(bounds, commentOffset, record.comment) ||
        !IsNameInsideFolder(record.name.c_str()) || NamesScratchFile(record.name.c_str())) {
        return false;
    }
    if (record.deltaLength == 0) return true;
    record.delta =
        ReadDeltaHeader(bounds.file, bounds.start + record.deltaOffset, record.deltaLength);
    return record.delta != nullptr;
}

bool LoadRecords(ArchiveBounds& bounds, PatchArchive& archive) {
    unsigned char count[kRecordCountSize];
    if (bounds.size == 0) return true;  // nothing appended: recordCount stays 0
    if (!bounds.ReadAt(0, count, kRecordCountSize)) return false;
    archive.recordCount = static_cast<std::int32_t>(ReadLittleEndian32(count));
    if (archive.recordCount <= 0) return archive.recordCount == 0;

    // The whole table in one read, once it is known to fit the archive.
    const std::uint64_t tableSize = std::uint64_t(archive.recordCount) * kTableEntrySize;
    if (!bounds.Contains(kRecordCountSize, tableSize)) return false;
    std::vector<unsigned char> table(tableSize);
    if (!bounds.ReadAt(kRecordCountSize, table.data(), static_cast<std::uint32_t>(tableSize)))
        return false;
    // Records do not overlap in an archive, so their lengths add up to no more than the archive:
    // this bounds what a damaged table can make the loader allocate.
    std::uint64_t recordBytes = 0;
    for (std::int32_t i = 0; i < archive.recordCount; ++i) {
        recordBytes += ReadLittleEndian32(&table[i * kTableEntrySize + kTableEntryLengthAt]);
    }
    if (!bounds.Contains(kRecordCountSize + tableSize, recordBytes)) return false;
    for (std::int32_t i = 0; i < archive.recordCount; ++i) {
        auto* record = new PatchRecord;
        record->deltaOffset = ReadLittleEndian32(&table[i * kTableEntrySize]);
        record->deltaLength = ReadLittleEndian32(&table[i * kTableEntrySize + kTableEntryLengthAt]);
        archive.records->Insert(nullptr, record);
    }
    // Records are visited in list order; the list walk is linear where GetAt per index is not.
    for (ListNode* node = archive.records->head; node != nullptr; node = node->next) {
        if (!LoadRecord(bounds, *static_cast<PatchRecord*>(node))) return false;
    }
    return true;
}

}  // namespace

PatchArchive::PatchArchive()
    : records(std::make_unique<PatchRecordList>()), targets(std::make_unique<TargetFileList>()) {}

PatchArchive::~PatchArchive() {
    records.reset();
    targets.reset();
}

bool NamesScratchFile(const char* name) {
    return FileNameKey(name) == FileNameKey(kScratchFileName);
}

std::unique_ptr<PatchArchive> LoadPatchArchive(HANDLE file, std::uint32_t start) {
    auto archive = std::make_unique<PatchArchive>();
    std::uint64_t fileSize = 0;
    if (!FileSize(file, fileSize) || fileSize > kFormatLimit) {
        archive->damaged = true;
        return archive;
    }
    ArchiveBounds bounds(file, start, fileSize > start ? fileSize - start : 0);
    archive->damaged = !LoadRecords(bounds, *archive);
    return archive;
}

}  // namespace kestrane
