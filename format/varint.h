#pragma once
// The base-128 varints of the payloads, least significant group first, a high bit on every byte
// but the last: the one codec of the control block's fields, the instructions and the columns of
// the approximate-copy form, for their readers and their writers.
#include <cstdint>

#include "digest/md5.h"

namespace kestrane {

// A control block's fields hold at most five groups (32 bits); a column's, ten (64 bits).
constexpr int kVarint32Bytes = 5;
constexpr int kVarint64Bytes = 10;

inline void AppendVarint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<unsigned char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<unsigned char>(value));
}

inline std::uint32_t VarintSize(std::uint64_t value) {
    std::uint32_t size = 1;
    for (; value >= 0x80; value >>= 7) ++size;
    return size;
}

// Reads one varint of at most mostBytes bytes through readByte (a bool(std::uint8_t&)), the value
// modulo 2^64. False when the bytes end first or the varint runs longer.
template <typename ReadByte>
inline bool ReadVarintBytes(ReadByte&& readByte, int mostBytes, std::uint64_t& value) {
    std::uint64_t result = 0;
    for (int i = 0, shift = 0; i < mostBytes; ++i, shift += 7) {
        std::uint8_t byte;
        if (!readByte(byte)) return false;
        result |= std::uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            value = result;
            return true;
        }
    }
    return false;
}

// Signed steps as unsigned varints: 0, -1, 1, -2, ... become 0, 1, 2, 3, ...
inline std::uint64_t ZigZag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
inline std::int64_t UnZigZag(std::uint64_t value) {
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

}  // namespace kestrane
