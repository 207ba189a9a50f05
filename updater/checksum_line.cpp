/*
 * Prints one line for a file: the two halves of its last-write time in hex, its size in decimal,
 * and its digest as comma-separated hex bytes.
 */
#include "updater/checksum_line.h"

#include "platform/console.h"
#include "digest/md5.h"

namespace kestrane {

void PrintChecksumLine(FILETIME lastWriteTime, std::int64_t size, const unsigned char* digest) {
    ConsoleOut("0x%x 0x%x ", static_cast<unsigned>(lastWriteTime.dwLowDateTime),
               static_cast<unsigned>(lastWriteTime.dwHighDateTime));
    ConsoleOut("%lld ", static_cast<long long>(size));
    for (int i = 0; i < kDigestSize; ++i) {
        // Only the last byte ends the line instead of taking a comma.
        ConsoleOut(i + 1 < kDigestSize ? "0x%02x," : "0x%02x\n", digest[i]);
    }
}

}  // namespace kestrane
