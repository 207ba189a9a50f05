#include "format/read/archive_locator.h"

#include <algorithm>

#include "format/archive_format.h"
#include "format/read/byte_source.h"
#include "format/read/elf_image.h"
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
bool FindElfImageEnd(HANDLE image, std::uint64_t& end) {
    FileBytes source(image);
    ElfImage elf;
    if (!ReadElfImage(source, elf, ElfTables::kSegmentsAndSections)) return false;
    end = elf.EndOfContents();
    return true;
}

}  // namespace

bool FindArchiveStart(HANDLE image, std::uint32_t& start) {
    unsigned char ident[16];
    std::uint64_t end = 0;
    bool found = ReadAt(image, 0, ident, sizeof ident) && LooksLikeElf(ident)
                     ? FindElfImageEnd(image, end)
                     : FindPeImageEnd(image, end);
    std::uint64_t size = 0;
    if (!found || !FileSize(image, size) || end > kFormatLimit) return false;
    start = static_cast<std::uint32_t>(end);
    return true;
}

}  // namespace kestrane
