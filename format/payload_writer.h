#pragma once
// Writing delta payloads in the plain and the compressed forms: the mirror of the payload reader.
#include <cstdint>
#include <string>
#include <vector>

#include "format/payload_reader.h"
#include "format/segment_decoder.h"
#include "digest/md5.h"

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

// The names and source table of a step as archives carry it (below), around payload.data.
void SetStepSources(DeltaPayload& payload, const std::string& targetName, const Digest& fromDigest,
                    std::uint32_t fromLength);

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

}  // namespace kestrane
