#pragma once
// Writing patch archives: the container (record table, records, string pool), the mirror of the
// archive reader. Payloads are written by payload_writer.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "digest/md5.h"

namespace kestrane {

struct ArchiveRecord {
    std::string name;
    FILETIME fileTime{0, 0};
    std::string comment;
    Digest digest{};
    Bytes payload;  // empty for a final record
};

// Where archive bytes go: memory or a file, written front to back, with fix-ups behind.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual bool Append(const unsigned char* data, std::size_t size) = 0;
    virtual bool WriteAt(std::uint64_t offset, const unsigned char* data, std::size_t size) = 0;
    virtual std::uint64_t Size() const = 0;
};

class MemorySink : public ByteSink {
  public:
    bool Append(const unsigned char* data, std::size_t size) override;
    bool WriteAt(std::uint64_t offset, const unsigned char* data, std::size_t size) override;
    std::uint64_t Size() const override { return bytes.size(); }
    Bytes bytes;
};

// Lays out an archive as archives are written: the table, the records in table order at 4-byte
// boundaries, then the string pool with each record's name and comment, each string followed by
// a zero byte and padding. Payloads are written as they come, so only one is held at a time.
class ArchiveWriter {
  public:
    ArchiveWriter(ByteSink& sink, std::uint32_t recordCount);
    // Records are added in table order; an empty payload makes a final record.
    bool AddRecord(const std::string& name, FILETIME fileTime, const std::string& comment,
                   const Digest& digest, const Bytes& payload);
    // Writes the string pool and the headers; false when anything failed or the archive is not
    // exactly recordCount records or does not fit 32-bit offsets.
    bool Finish();

  private:
    struct Pending {
        std::string name;
        FILETIME fileTime;
        std::string comment;
        Digest digest;
        std::uint64_t offset;
    };
    bool AlignTo4();

    ByteSink& sink_;
    std::uint32_t recordCount_;
    std::vector<Pending> records_;
    bool ok_ = true;
};

// The whole archive in memory.
Bytes EncodeArchive(const std::vector<ArchiveRecord>& records);

}  // namespace kestrane
