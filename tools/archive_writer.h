#pragma once
// Writing patch archives and delta payloads: the mirror of the updater's loader and reader.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "updater/delta_header.h"
#include "updater/md5.h"

namespace kestrane {

using Bytes = std::vector<unsigned char>;
using Digest = std::array<unsigned char, kDigestSize>;

Digest Md5Of(const unsigned char* data, std::size_t size);
inline Digest Md5Of(const Bytes& data) { return Md5Of(data.data(), data.size()); }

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
Bytes EncodeDeltaPayload(const DeltaPayload& payload);

struct ArchiveRecord {
    std::string name;
    FILETIME fileTime{0, 0};
    std::string comment;
    Digest digest{};
    Bytes payload;  // empty for a final record
};

// Lays out the records as archives are written: the table, the records in table order at 4-byte
// boundaries, then the string pool with each record's name and comment.
Bytes EncodeArchive(const std::vector<ArchiveRecord>& records);

}  // namespace kestrane
