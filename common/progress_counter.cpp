/*
 * Formats counts for display: comma grouping and rounded whole mebibytes.
 */
#include "common/progress_counter.h"

namespace kestrane {

std::string Grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    return digits;
}

std::string Megabytes(std::uint64_t bytes) {
    // Adding 2^19 rounds half up: 1,572,864 bytes gives 2.
    return Grouped((bytes + (1u << 19)) >> 20);
}

}  // namespace kestrane
