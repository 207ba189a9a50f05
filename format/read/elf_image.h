#pragma once
// The headers of an ELF image (either class, little-endian), read in one place for every program
// that needs them: where an updater's contents end (its archive follows them), and the segments
// that patchbuild lays out for predicted references.
#include <cstdint>
#include <vector>

#include "format/read/byte_source.h"

namespace kestrane {

struct ElfSegment {
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint64_t offset = 0;
    std::uint64_t address = 0;
    std::uint64_t fileSize = 0;
    std::uint64_t memorySize = 0;
};

struct ElfSection {
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct ElfImage {
    bool wide = false;  // 64-bit
    std::uint16_t machine = 0;
    std::uint32_t headerSize = 0;
    std::uint64_t segmentTableEnd = 0, sectionTableEnd = 0;
    std::vector<ElfSegment> segments;  // in the order of the program header table
    std::vector<ElfSection> sections;  // when read

    // The furthest byte that the headers, the tables, the segments and the sections with file
    // bytes account for.
    std::uint64_t EndOfContents() const;
};

// Whether the first four bytes are ELF's magic number.
bool LooksLikeElf(const unsigned char* bytes);

enum class ElfTables { kSegments, kSegmentsAndSections };
// False when the source holds no little-endian ELF image of either class, or a table asked for
// cannot be read (an entry smaller than its class's or larger than 64 bytes, or past the end).
bool ReadElfImage(ByteSource& source, ElfImage& image, ElfTables tables);

}  // namespace kestrane
