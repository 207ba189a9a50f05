#pragma once
// Integers stored in a fixed byte order: the archive container and executable headers are
// little-endian, the delta payload's header and trailer big-endian.
#include <cstdint>

namespace kestrane {

inline std::uint64_t ReadLittleEndian(const unsigned char* p, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

inline std::uint64_t ReadBigEndian(const unsigned char* p, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | p[i];
    return value;
}

inline std::uint32_t ReadLittleEndian32(const unsigned char* p) {
    return static_cast<std::uint32_t>(ReadLittleEndian(p, 4));
}

}  // namespace kestrane
