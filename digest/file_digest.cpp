#include "digest/file_digest.h"

#include <cstring>
#include <memory>

#include "platform/win32.h"
#include "digest/file_io.h"
#include "digest/md5.h"

namespace kestrane {

int FileDigest(const char* path, unsigned char* digest) {
    return FileDigest(path, digest, nullptr);
}

int FileDigest(const char* path, unsigned char* digest, FileStamp* stamp) {
    HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) return 0;
    FileStamp before;
    std::uint64_t digested = 0;
    if (stamp != nullptr && !StampOf(file, before)) {
        CloseHandle(file);
        return 0;
    }
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kCopyBufferSize);
    Md5Context context;
    Md5Init(&context);
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.get(), kCopyBufferSize, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        digested += got;
        Md5Update(&context, buffer.get(), got);
        if (got < kCopyBufferSize) break;  // a short read of a file is its end
    }
    CloseHandle(file);
    unsigned char result[kDigestSize];
    Md5Final(result, &context);
    if (!ok) return 0;
    std::memcpy(digest, result, kDigestSize);
    if (stamp != nullptr) {
        *stamp = before;
        stamp->size = digested;
    }
    return 1;
}

}  // namespace kestrane
