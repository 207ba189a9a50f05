/*
 * Reads the header, the segment table and, on request, the section table of a little-endian ELF
 * image of either class into an ElfImage, and computes how far into the file they reach.
 * ReadElfImage first checks the identifier bytes, then reads the header again at its class's size
 * and decodes fields at offsets that depend on the class. Each table entry is read whole into a
 * fixed buffer before its fields are decoded. EndOfContents takes the largest end among the
 * header, both tables, every segment's file bytes and every section that has file bytes.
 */
#include "format/read/elf_image.h"

#include <algorithm>
#include <cstring>

#include "format/byte_order.h"

namespace kestrane {
namespace {

constexpr unsigned char kMagic[4] = {0x7F, 'E', 'L', 'F'};
// Entries larger than kLargestEntry are refused, since each is read into one buffer of this size.
constexpr std::uint32_t kLargestEntry = 64;
constexpr std::uint32_t kNoBits = 8;  // a section without file bytes

}  // namespace

bool LooksLikeElf(const unsigned char* bytes) {
    return std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

std::uint64_t ElfImage::EndOfContents() const {
    // E.g. a 64-byte header, a segment table ending at 120 and a segment at 0x1000 with 0x200 file
    // bytes give an end of 0x1200.
    std::uint64_t end = std::max({std::uint64_t{headerSize}, segmentTableEnd, sectionTableEnd});
    for (const ElfSegment& segment : segments)
        end = std::max(end, segment.offset + segment.fileSize);
    for (const ElfSection& section : sections) {
        // Sections of type kNoBits occupy no file bytes, so their offset and size do not extend
        // the image.
        if (section.type != kNoBits) end = std::max(end, section.offset + section.size);
    }
    return end;
}

bool ReadElfImage(ByteSource& source, ElfImage& image, ElfTables tables) {
    unsigned char header[64];
    // header[4] is the class (1 for 32-bit, 2 for 64-bit) and header[5] the data encoding, 1 for
    // little-endian; any other value is refused.
    if (!source.ReadAt(0, header, 16) || !LooksLikeElf(header) ||
        (header[4] != 1 && header[4] != 2) || header[5] != 1)
        return false;
    // The image is reset only after the identifier checks pass, so a source that is not ELF leaves
    // image untouched.
    image = {};
    image.wide = header[4] == 2;
    const bool wide = image.wide;
    image.headerSize = wide ? 64 : 52;
    // The header is read again at its full size: 52 bytes for the 32-bit class, 64 for the 64-bit
    // class.
    if (!source.ReadAt(0, header, image.headerSize)) return false;
    const int word = wide ? 8 : 4;
    image.machine = static_cast<std::uint16_t>(ReadLittleEndian(header + 18, 2));
    const std::uint64_t segmentsAt = ReadLittleEndian(header + (wide ? 32 : 28), word);
    const std::uint64_t sectionsAt = ReadLittleEndian(header + (wide ? 40 : 32), word);
    // The two-byte entry sizes and counts of both tables lie together, from byte 42 of a 32-bit
    // header and byte 54 of a 64-bit one.
    const int sizes = wide ? 54 : 42;
    const std::uint64_t segmentEntry = ReadLittleEndian(header + sizes, 2);
    const std::uint64_t segmentCount = ReadLittleEndian(header + sizes + 2, 2);
    const std::uint64_t sectionEntry = ReadLittleEndian(header + sizes + 4, 2);
    const std::uint64_t sectionCount = ReadLittleEndian(header + sizes + 6, 2);
    image.segmentTableEnd = segmentsAt + segmentEntry * segmentCount;
    image.sectionTableEnd = sectionsAt + sectionEntry * sectionCount;

    unsigned char entry[kLargestEntry];
    for (std::uint64_t i = 0; i < segmentCount; ++i) {
        // An entry size below the class's minimum (32 or 56 bytes for segments) or above
        // kLargestEntry fails the whole read.
        if (segmentEntry < (wide ? 56u : 32u) || segmentEntry > kLargestEntry ||
            !source.ReadAt(segmentsAt + i * segmentEntry, entry,
                           static_cast<std::uint32_t>(segmentEntry)))
            return false;
        ElfSegment segment;
        segment.type = ReadLittleEndian32(entry);
        // Field order differs by class: in 64-bit entries flags follow the type, in 32-bit ones
        // they come after the sizes.
        segment.flags = ReadLittleEndian32(entry + (wide ? 4 : 24));
        segment.offset = ReadLittleEndian(entry + (wide ? 8 : 4), word);
        segment.address = ReadLittleEndian(entry + (wide ? 16 : 8), word);
        segment.fileSize = ReadLittleEndian(entry + (wide ? 32 : 16), word);
        segment.memorySize = ReadLittleEndian(entry + (wide ? 40 : 20), word);
        image.segments.push_back(segment);
    }
    // kSegments stops here and leaves sections empty.
    if (tables == ElfTables::kSegments) return true;
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
        if (sectionEntry < (wide ? 64u : 40u) || sectionEntry > kLargestEntry ||
            !source.ReadAt(sectionsAt + i * sectionEntry, entry,
                           static_cast<std::uint32_t>(sectionEntry)))
            return false;
        // Each section is read as its type, file offset and size, at offsets that depend on the
        // class.
        image.sections.push_back({ReadLittleEndian32(entry + 4),
                                  ReadLittleEndian(entry + (wide ? 24 : 16), word),
                                  ReadLittleEndian(entry + (wide ? 32 : 20), word)});
    }
    return true;
}

}  // namespace kestrane
