#pragma once
// Writing payloads in the approximate-copy form (format/read/approx_copies.h tells its layout).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "format/payload_fields.h"
#include "format/read/approx_copies.h"
#include "format/read/reference_prediction.h"
#include "format/write/payload_writer.h"

namespace kestrane {

// A payload of the form held whole in memory, as patchbuild makes it.
struct ApproxPayload : PayloadFields {
    std::vector<ApproxCopy> copies;
    Bytes differences;  // one byte per copied byte
    Bytes literals;
    // Present when the copies' references are predicted (the differences are then to the
    // predictions): the images' layout.
    std::optional<ImageLayout> layout;
};

// How the difference stream holds the differences: as zero runs (format/read/zero_run_decoder.h,
// flag kPayloadFlagZeroRuns), or byte for byte as the first archives of the form did.
enum class ApproxDifferences { kZeroRuns, kBytes };

// About the size of the payload's streams, found quickly (see QuickStoredSize).
std::uint64_t QuickApproxPayloadSize(const ApproxPayload& payload);
// The same for a difference stream alone (one byte per copied byte): what tells apart payloads
// whose copies are the same.
std::uint64_t QuickApproxDifferencesSize(const Bytes& differences);
// The payload's bytes; false when the coder fails.
bool EncodeApproxPayload(const ApproxPayload& payload, Bytes& out,
                         ProgressCounter* progress = nullptr,
                         ApproxDifferences layout = ApproxDifferences::kZeroRuns);

}  // namespace kestrane
