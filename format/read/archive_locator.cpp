#include "format/read/archive_locator.h"

#include <algorithm>

#include "format/archive_format.h"
#include "format/byte_order.h"
#include "format/read/byte_source.h"
#include "format/read/pe_image.h"
#include "digest/file_io.h"

namespace kestrane {
namespace {

bool ReadAt(HANDLE file, std::uint64_t position, void* buffer, std::uint32_t length) {
    return FileBytes(file).ReadAt(position, buffer, length);
}

// A PE image, 32- or 64-bit: the first byte after the last section's raw data.
bool FindPeImageEnd(HANDLE image, std::uint64_t& end) {
    FileBytes source(image);
    PeImage pe;
    if (!ReadPeImage(source, pe)) return false;
    end = pe.EndOfLastSection();
    return true;
}

// An ELF image (either class, little-endian): the furthest byte that its headers account for.
bool FindElfImageEnd(HANDLE image, const unsigned char* ident, std::uint64_t& end) {
    const bool is64 = ident[4] == 2;
    if ((ident[4] != 1 && ident[4] != 2) || ident[5] != 1) return false;
    unsigned char header[64];
    const std::uint32_t headerSize = is64 ? 64 : 52;
    if (!ReadAt(image, 0, header, headerSize)) return false;
    const int word = is64 ? 8 : 4;
    const std::uint64_t phoff = ReadLittleEndian(header + (is64 ? 32 : 28), word);
    const std::uint64_t shoff = ReadLittleEndian(header + (is64 ? 40 : 32), word);
    const int at = is64 ? 54 : 42;
    const std::uint64_t phentsize = ReadLittleEndian(header + at, 2);
    const std::uint64_t phnum = ReadLittleEndian(header + at + 2, 2);
    const std::uint64_t shentsize = ReadLittleEndian(header + at + 4, 2);
    const std::uint64_t shnum = ReadLittleEndian(header + at + 6, 2);
    end =
        std::max<std::uint64_t>({headerSize, phoff + phentsize * phnum, shoff + shentsize * shnum});

    unsigned char entry[64];
    for (std::uint64_t i = 0; i < phnum; ++i) {
        if (phentsize < (is64 ? 56u : 32u) || phentsize > sizeof entry ||
            !ReadAt(image, phoff + i * phentsize, entry, static_cast<std::uint32_t>(phentsize))) {
            return false;
        }
        const std::uint64_t offset = ReadLittleEndian(entry + (is64 ? 8 : 4), word);
        const std::uint64_t fileSize = ReadLittleEndian(entry + (is64 ? 32 : 16), word);
        end = std::max(end, offset + fileSize);
    }
    constexpr std::uint32_t kNoBits = 8;
    for (std::uint64_t i = 0; i < shnum; ++i) {
        if (shentsize < (is64 ? 64u : 40u) || shentsize > sizeof entry ||
            !ReadAt(image, shoff + i * shentsize, entry, static_cast<std::uint32_t>(shentsize))) {
            return false;
        }
        if (ReadLittleEndian(entry + 4, 4) == kNoBits) continue;
        const std::uint64_t offset = ReadLittleEndian(entry + (is64 ? 24 : 16), word);
        const std::uint64_t size = ReadLittleEndian(entry + (is64 ? 32 : 20), word);
        end = std::max(end, offset + size);
    }
    return true;
}

}  // namespace

bool FindArchiveStart(HANDLE image, std::uint32_t& start) {
    unsigned char ident[16];
    std::uint64_t end = 0;
    bool found = ReadAt(image, 0, ident, sizeof ident) && ident[0] == 0x7F && ident[1] == 'E' &&
                         ident[2] == 'L' && ident[3] == 'F'
                     ? FindElfImageEnd(image, ident, end)
                     : FindPeImageEnd(image, end);
    std::uint64_t size = 0;
    if (!found || !FileSize(image, size) || end > kFormatLimit) return false;
    start = static_cast<std::uint32_t>(end);
    return true;
}

}  // namespace kestrane
