#pragma once

namespace kestrane {

// Size of the read buffer for digesting and for rebuilding files.
constexpr unsigned kCopyBufferSize = 0x20000;

// Computes the MD5 of the whole file at path, reading it to its end. Returns 1 with the digest, or
// 0 when the file cannot be opened or a read fails; digest is then left unchanged.
int FileDigest(const char* path, unsigned char* digest);

}  // namespace kestrane
