/*
 * Proves a payload by reading its delta header from memory and applying it to the old version,
 * also held in memory. The output stream compares each chunk with the new version as it is
 * produced, and the comparison stops at the first difference. A removal is proven from its header
 * alone: it must remove the file and name the expected old digest.
 */
#include "tools/step_proof.h"

#include <cstring>

#include "format/read/apply_delta.h"
#include "format/read/payload_reader.h"

namespace kestrane {
namespace {

// A step's one file source: the old version in memory.
class OldVersion : public StepSources {
  public:
    OldVersion(const unsigned char* data, std::size_t size) : bytes_(data, size) {}
    // Accepts a table of at most two entries, and At serves every source index from the same old
    // bytes.
    bool Open(const std::vector<DeltaSource>& table) override { return table.size() <= 2; }
    ByteSource& At(std::uint32_t) override { return bytes_; }

  private:
    MemoryBytes bytes_;
};

}  // namespace

bool ProvePayload(const Bytes& payload, const unsigned char* from, std::size_t fromSize,
                  const unsigned char* to, std::size_t toSize, ProgressCounter* progress) {
    if (payload.size() > kFormatLimit) return false;
    MemoryBytes archive(payload.data(), payload.size());
    auto delta = ReadDeltaHeader(archive, 0, static_cast<std::uint32_t>(payload.size()));
    if (delta == nullptr) return false;
    std::size_t produced = 0;
    ProgressPass pass(progress);
    OutputStream output(
        [&](const unsigned char* data, std::uint32_t length) {
            // The length is checked against what is left before memcmp, so output longer than
            // toSize fails without reading past `to`. For example, with toSize 100, produced 90
            // and length 20, the chunk is refused.
            if (length > toSize - produced || std::memcmp(data, to + produced, length) != 0)
                return false;
            produced += length;
            pass.At(produced);
            return true;
        },
        nullptr);
    OldVersion sources(from, fromSize);
    const bool proven =
        ApplyDelta(archive, *delta, sources, output) == RebuildResult::kDone && produced == toSize;
    // What a failed proof did not compare counts as done too: the build ends there.
    pass.Finish(toSize);
    return proven;
}

bool ProveRemoval(const Bytes& payload, const Digest& fromDigest) {
    if (payload.size() > kFormatLimit) return false;
    MemoryBytes archive(payload.data(), payload.size());
    auto delta = ReadDeltaHeader(archive, 0, static_cast<std::uint32_t>(payload.size()));
    return delta != nullptr && delta->RemovesFile() &&
           delta->FromDigest() == fromDigest;
}

}  // namespace kestrane
