#pragma once
// MD5 as RFC 1321 defines it: the streaming context the engine digests files with, and whole-buffer
// helpers for the tools and tests.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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

using Bytes = std::vector<unsigned char>;
using Digest = std::array<unsigned char, kDigestSize>;

// The digest of a whole buffer, of any size.
Digest Md5Of(const unsigned char* data, std::size_t size);
inline Digest Md5Of(const Bytes& data) {
    return Md5Of(data.data(), data.size());
}

}  // namespace kestrane
