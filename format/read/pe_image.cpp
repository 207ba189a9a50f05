/*
 * Fills a PeImage from a ByteSource. The 4-byte pointer at 0x3C leads to the "PE\0\0" signature
 * and the 20-byte file header after it, which gives the machine, the section count, the symbol
 * table offset and the optional-header size. The optional header is then read whole for its kind,
 * image base and data directories, and the section table is read right after it. Any failed read
 * or check returns false and leaves the image only partly filled.
 */
#include "format/read/pe_image.h"

#include <algorithm>
#include <cstring>

#include "format/byte_order.h"

namespace kestrane {
namespace {

constexpr std::uint32_t kDosHeaderPointerAt = 0x3C;
constexpr std::uint32_t kFileHeaderSize = 20;  // after the 4-byte signature
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kMostDirectories = 16;

}  // namespace

bool ReadPeImage(ByteSource& source, PeImage& image) {
    // Reset first, so that no field of an earlier image survives into this one.
    image = PeImage{};
    unsigned char word[4];
    if (!source.ReadAt(kDosHeaderPointerAt, word, 4)) return false;
    image.headerAt = ReadLittleEndian(word, 4);
    unsigned char header[4 + kFileHeaderSize];
    if (!source.ReadAt(image.headerAt, header, sizeof header) ||
        std::memcmp(header, "PE\0\0", 4) != 0) {
        return false;
    }
    image.machine = static_cast<std::uint16_t>(ReadLittleEndian(header + 4, 2));
    const auto sectionCount = static_cast<std::uint32_t>(ReadLittleEndian(header + 6, 2));
    image.symbolTableAt = ReadLittleEndian32(header + 12);
    const auto optionalSize = static_cast<std::uint32_t>(ReadLittleEndian(header + 20, 2));
    // EndOfLastSection takes sections.back(), so a true result always has at least one section.
    if (sectionCount == 0) return false;

    // The optional header, as far as it goes: its kind, the image base and the directories.
    const std::uint64_t optionalAt = image.headerAt + sizeof header;
    std::vector<unsigned char> optional(optionalSize);
    if (!source.ReadAt(optionalAt, optional.data(), optionalSize)) return false;
    image.plus = optionalSize >= 2 && ReadLittleEndian(optional.data(), 2) == kPe32PlusMagic;
    // The image base sits at 24 (8 bytes, PE32+) or at 28 (4 bytes, PE32); the directory count
    // sits at 108 or 92, with the table just after it.
    const std::uint32_t baseAt = image.plus ? 24 : 28, baseSize = image.plus ? 8 : 4;
    const std::uint32_t countAt = image.plus ? 108 : 92, tableAt = countAt + 4;
    // Any field past optionalSize stays zero, so a short optional header leaves imageBase at 0.
    if (optionalSize >= baseAt + baseSize)
        image.imageBase = ReadLittleEndian(optional.data() + baseAt, static_cast<int>(baseSize));
    if (optionalSize >= tableAt) {
        const std::uint64_t declared = ReadLittleEndian(optional.data() + countAt, 4);
        const std::uint64_t fit = (optionalSize - tableAt) / 8;
        // Example: a PE32 optional header of 224 bytes fits (224 - 96) / 8 = 16 entries; a
        // declared count of 6 keeps 6, and Directory() answers zero for the rest.
        image.directories.resize(std::min<std::uint64_t>({declared, fit, kMostDirectories}));
        for (std::size_t i = 0; i < image.directories.size(); ++i) {
            const unsigned char* entry = optional.data() + tableAt + 8 * i;
            image.directories[i] = {ReadLittleEndian32(entry), ReadLittleEndian32(entry + 4)};
        }
    }

    // The table is at most 65535 × 40 = 2,621,400 bytes, so the 32-bit read length below cannot
    // wrap.
    std::vector<unsigned char> table(std::size_t{sectionCount} * kSectionHeaderSize);
    if (!source.ReadAt(optionalAt + optionalSize, table.data(),
                       static_cast<std::uint32_t>(table.size()))) {
        return false;
    }
    image.sections.resize(sectionCount);
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const unsigned char* entry = table.data() + i * kSectionHeaderSize;
        PeSection& section = image.sections[i];
        std::memcpy(section.name, entry, sizeof section.name);
        section.virtualSize = ReadLittleEndian32(entry + 8);
        section.virtualAddress = ReadLittleEndian32(entry + 12);
        section.rawSize = ReadLittleEndian32(entry + 16);
        section.rawOffset = ReadLittleEndian32(entry + 20);
        section.characteristics = ReadLittleEndian32(entry + 36);
    }
    return true;
}

}  // namespace kestrane
