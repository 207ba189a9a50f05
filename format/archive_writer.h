#pragma once
// Writing patch archives and delta payloads: the mirror of the updater's loader and reader.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "format/payload_reader.h"
#include "updater/md5.h"

namespace kestrane {

struct PayloadSource {
    std::string name;
    Digest digest{};
    std::uint32_t length = 0;
    std::uint32_t isData = 0;
    std::uint32_t sequential = 0;
};

// Everything one delta payload holds.
struct DeltaPayload {
    std::string fromName;
    std::string toName;
    Bytes data;  // the data segment
    std::vector<PayloadSource> sources;
    std::vector<DeltaInstruction> instructions;
    Digest toDigest{};
    std::uint32_t toLength = 0;
};

// A step payload as archives carry it: the data segment as sequential source 0 and the previous
// version, under the target's name, as source 1.
DeltaPayload MakeStepPayload(const std::string& targetName, const Bytes& data,
                             const Bytes& fromVersion, const Digest& toDigest,
                             std::uint32_t toLength, std::vector<DeltaInstruction> instructions);

void AppendVarint(Bytes& out, std::uint32_t value);
// The payload in the plain form.
Bytes EncodeDeltaPayload(const DeltaPayload& payload);
// The payload in the given form: the data segment and the control block each compressed whole.
// False when the coder fails.
bool EncodeDeltaPayload(const DeltaPayload& payload, PayloadCompression compression, Bytes& out);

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
