#pragma once
// Copies found through references. Where every few bytes of a program's bytes hold a reference
// whose target moved (an exception table, a table of pointers, code dense with calls), the new
// version has no exact match long enough for the matcher, and its bytes stay literals. With the
// references predicted, the old bytes there would match but for a few: such places are found by
// their references. Two references in a row of the new version whose targets are those that two
// references in a row of the old version are predicted to have, the same distance apart, anchor a
// copy on their diagonal; it is kept where the old bytes, predicted, match most of the new ones.
#include <cstddef>
#include <vector>

#include "format/read/reference_prediction.h"
#include "format/write/approx_payload.h"

namespace kestrane {

// The payload with the copies that references anchor in its literals (their differences to the
// old bytes as the approximate form holds them: prediction is applied afterwards). newScans: where
// the new version holds references (tools/image_layout.h).
ApproxPayload AnchorCopies(const ApproxPayload& approx, const ImageLayout& layout,
                           const std::vector<ScanRange>& newScans, const unsigned char* from,
                           std::size_t fromSize, const unsigned char* to, std::size_t toSize);

}  // namespace kestrane
