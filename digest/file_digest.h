#pragma once

namespace kestrane {

// Size of the read buffer for digesting and for rebuilding files.
constexpr unsigned kCopyBufferSize = 0x20000;

// Computes the MD5 of the whole file at path, reading it to its end. Returns 1 with the digest, or
// 0 when the file cannot be opened or a read fails; digest is then left unchanged.
int FileDigest(const char* path, unsigned char* digest);

struct FileStamp;
// The same, and the file's size and last-write time as they were while it was read: the size is
// that of the bytes digested, so a file that grows while it is read does not match it later.
int FileDigest(const char* path, unsigned char* digest, FileStamp* stamp);

}  // namespace kestrane
