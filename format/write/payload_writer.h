#pragma once
// Writing delta payloads in the plain and the compressed forms: the mirror of the payload reader.
#include <cstdint>
#include <string>
#include <vector>

#include "common/progress_counter.h"
#include "digest/md5.h"
#include "format/payload_fields.h"
#include "format/write/segment_encoder.h"

namespace kestrane {

// A payload held whole in memory, as the writer makes it: its fields, the data segment and the
// instructions.
struct DeltaPayload : PayloadFields {
    Bytes data;
    std::vector<DeltaInstruction> instructions;
};

// The names and source table of a step as archives carry it (below), around payload.data.
void SetStepSources(DeltaPayload& payload, const std::string& targetName, const Digest& fromDigest,
                    std::uint32_t fromLength);

// A step payload as archives carry it: the data segment as sequential source 0 and the previous
// version, under the target's name, as source 1.
DeltaPayload MakeStepPayload(const std::string& targetName, const Bytes& data,
                             const Bytes& fromVersion, const Digest& toDigest,
                             std::uint32_t toLength, std::vector<DeltaInstruction> instructions);

// A step from absent: the new version whole as the data segment, its only source.
DeltaPayload MakeCreationPayload(const std::string& targetName, const unsigned char* content,
                                 std::uint32_t length, const Digest& toDigest);
// A repair step: the same, with the file as source 1 at version any (never read).
DeltaPayload MakeRepairPayload(const std::string& targetName, const unsigned char* content,
                               std::uint32_t length, const Digest& toDigest);
// A step to absent from the version fromDigest (fromLength bytes): no data, no instruction.
DeltaPayload MakeRemovalPayload(const std::string& targetName, const Digest& fromDigest,
                                std::uint32_t fromLength);

// The pieces of every form, for the writers of each: the control block's fields up to its
// instruction count (the length the format's writer records counts instructionCount
// instructions); a segment compressed in a form and proven to decode back; the payload around
// its stored data segment and control block.
Bytes EncodeControlFields(const PayloadFields& payload, bool hasData,
                          std::uint32_t instructionCount);
bool StoreSegment(const SegmentCoding& coding, const Bytes& plain, Bytes& stored,
                  ProgressCounter* progress = nullptr);
void AssemblePayload(const PayloadFields& payload, const PayloadForm& form, const Bytes& data,
                     const Bytes& control, Bytes& out);
// The payload in the plain form.
Bytes EncodeDeltaPayload(const DeltaPayload& payload);
// The payload in the given form: the data segment and the control block each compressed whole.
// False when the coder fails.
bool EncodeDeltaPayload(const DeltaPayload& payload, const PayloadForm& form, Bytes& out,
                        ProgressCounter* progress = nullptr);
// About the size of the payload's segments in the LZMA form, found quickly (see QuickStoredSize),
// or in the plain form where that is smaller (as such payloads are stored).
std::uint64_t QuickLzmaPayloadSize(const DeltaPayload& payload);

}  // namespace kestrane
