#pragma once
#include <cstdint>

namespace kestrane {

constexpr int kDigestSize = 16;

struct Md5Context {
    std::uint32_t state[4];
    std::uint32_t bitCount[2];  // low word first
    unsigned char buffer[64];
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* bytes, std::uint32_t length);
// Writes the digest and clears the whole context.
void Md5Final(unsigned char digest[kDigestSize], Md5Context* context);

// 1 when the two 16-byte digests are equal, 0 otherwise.
int DigestEqual(const unsigned char* a, const unsigned char* b);

}  // namespace kestrane
