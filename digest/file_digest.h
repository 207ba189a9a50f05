#pragma once
// A file's digest, read to its end. One reader serves every digest of the run's first pass (one
// file at a time, or several in the lanes of the SIMD kernel).
#include <cstdint>
#include <functional>

#include "digest/file_io.h"
#include "platform/win32.h"

namespace kestrane {

// Size of the read buffer for digesting and for rebuilding files.
constexpr unsigned kCopyBufferSize = 0x20000;

// One file read to its end, a chunk at a time. It owns the rule that makes a digest safe to act
// on later: the stamp it gives is the file's last-write time as it was before the read, with the
// size of the bytes actually digested, so that a file that grows or changes while it is read does
// not match it afterwards.
class DigestReader {
  public:
    DigestReader() = default;
    ~DigestReader() { Close(); }
    DigestReader(const DigestReader&) = delete;
    DigestReader& operator=(const DigestReader&) = delete;

    // Opens the file, and takes its stamp when one is wanted; false when either fails.
    bool Open(const char* path, bool stamped);
    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
    // Reads up to `room` bytes into `into`; false when the read fails. A read shorter than asked
    // is the file's end.
    bool Read(unsigned char* into, std::uint32_t room, std::uint32_t& got);
    bool Ended() const { return ended_; }
    // The stamp of what was read.
    FileStamp Stamp() const;
    void Close();
    // Told the bytes read so far after every read, and the file's size as stamped (0 when no
    // stamp was taken), for a progress display.
    using ReadProgress = std::function<void(std::uint64_t read, std::uint64_t size)>;
    void OnRead(ReadProgress onRead) { onRead_ = std::move(onRead); }

  private:
    ReadProgress onRead_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    FileStamp before_;
    std::uint64_t read_ = 0;
    bool ended_ = false;
};

// Computes the MD5 of the whole file at path, reading it to its end. Returns 1 with the digest, or
// 0 when the file cannot be opened or a read fails; digest is then left unchanged.
int FileDigest(const char* path, unsigned char* digest);

// The same, and the file's stamp as DigestReader gives it; onRead, when given, is told the bytes
// read so far after every read.
int FileDigest(const char* path, unsigned char* digest, FileStamp* stamp,
               const DigestReader::ReadProgress& onRead = {});

}  // namespace kestrane
