#pragma once
// What a payload says of the step it makes, one model for both sides: the reader fills it from an
// archive (DeltaHeader, format/read/payload_reader.h), the writer from memory (DeltaPayload,
// format/write/payload_writer.h).
#include <cstdint>
#include <string>
#include <vector>

#include "digest/md5.h"
#include "format/archive_format.h"

namespace kestrane {

struct DeltaSource {
    std::string name;
    Digest digest{};
    std::uint32_t length = 0;
    std::uint32_t isData = 0;
    std::uint32_t sequential = 0;
};

struct DeltaInstruction {
    std::uint32_t sourceIndex = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// A step reads at most this many sources: it holds every source file open at once, and a table
// of more is a payload built to exhaust memory, not a delta.
constexpr std::uint32_t kMaxDeltaSources = 256;

// The names, the version the step produces, the source table (source 0 the data segment, source
// 1 the file whose digest the step starts from).
struct PayloadFields {
    std::string fromName;
    std::string toName;
    Digest toDigest{};
    std::uint32_t toLength = 0;
    std::vector<DeltaSource> sources;

    // The version the step starts from: source 1's digest, or absent when the data segment is the
    // only source (the step creates the file).
    const Digest& FromDigest() const {
        return sources.size() > 1 ? sources[1].digest : kAbsentDigest;
    }
    bool CreatesFile() const { return sources.size() == 1; }
    bool RemovesFile() const {
        return toDigest == kAbsentDigest && toLength == 0 && sources.size() > 1;
    }
    bool Repairs() const { return sources.size() > 1 && sources[1].digest == kAnyDigest; }
};

}  // namespace kestrane
