/*
 * Reads a file through DigestReader in kCopyBufferSize chunks and MD5-hashes it. A stamp taken
 * when the file was opened can be recorded, with its size replaced by the bytes actually read.
 * Returns 1 with the digest, or 0 if opening, stamping or any read fails.
 */
#include "digest/file_digest.h"

#include <cstring>
#include <memory>

#include "digest/md5.h"

namespace kestrane {

bool DigestReader::Open(const char* path, bool stamped) {
    Close();
    read_ = 0;
    ended_ = false;
    file_ = OpenForReading(path);
    if (file_ == INVALID_HANDLE_VALUE) return false;
    if (stamped && !StampOf(file_, before_)) {
        Close();
        return false;
    }
    return true;
}

bool DigestReader::Read(unsigned char* into, std::uint32_t room, std::uint32_t& got) {
    DWORD count = 0;
    if (!ReadFile(file_, into, room, &count, nullptr)) return false;
    got = count;
    read_ += count;
    // A short read marks the end. A file whose size is a multiple of the room needs one further
    // read of 0 bytes before Ended is true.
    ended_ = count < room;
    if (onRead_) onRead_(read_, before_.size);
    return true;
}

FileStamp DigestReader::Stamp() const {
    FileStamp stamp = before_;
    // Gives the size of what was hashed rather than the size seen at open.
    stamp.size = read_;
    return stamp;
}

void DigestReader::Close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

int FileDigest(const char* path, unsigned char* digest) {
    return FileDigest(path, digest, nullptr);
}

int FileDigest(const char* path, unsigned char* digest, FileStamp* stamp,
               const DigestReader::ReadProgress& onRead) {
    DigestReader reader;
    reader.OnRead(onRead);
    if (!reader.Open(path, stamp != nullptr)) return 0;
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kCopyBufferSize);
    Md5Context context;
    Md5Init(&context);
    while (!reader.Ended()) {
        std::uint32_t got = 0;
        if (!reader.Read(buffer.get(), kCopyBufferSize, got)) return 0;
        Md5Update(&context, buffer.get(), got);
    }
    reader.Close();
    Md5Final(digest, &context);
    if (stamp != nullptr) *stamp = reader.Stamp();
    return 1;
}

}  // namespace kestrane
