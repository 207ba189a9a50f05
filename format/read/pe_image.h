#pragma once
// The headers of a PE image, 32-bit (PE32) or 64-bit (PE32+), read in one place for every program
// that needs them: where an updater's sections end (its archive follows them), whether an image
// carries a symbol table or a signature, and its sections and data directories.
#include <cstdint>
#include <vector>

#include "format/read/byte_source.h"

namespace kestrane {

struct PeSection {
    char name[8] = {};
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t characteristics = 0;
};

struct PeDataDirectory {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
};

// The data directories by their place in the table.
enum class PeDirectory { kExport, kImport, kResource, kException, kCertificates, kRelocations };

struct PeImage {
    std::uint64_t headerAt = 0;  // the "PE\0\0" signature
    std::uint16_t machine = 0;
    bool plus = false;                // PE32+
    std::uint32_t symbolTableAt = 0;  // a COFF symbol table's file offset; 0 when there is none
    std::uint64_t imageBase = 0;
    std::vector<PeSection> sections;  // in the order of the section table
    std::vector<PeDataDirectory> directories;

    // The first byte after the raw data of the last section in the table: where an archive
    // appended to the image starts.
    std::uint64_t EndOfLastSection() const {
        return std::uint64_t{sections.back().rawOffset} + sections.back().rawSize;
    }
    // A directory the image has; a zero one when the table is shorter.
    PeDataDirectory Directory(PeDirectory which) const {
        const auto at = static_cast<std::size_t>(which);
        return at < directories.size() ? directories[at] : PeDataDirectory{};
    }
    // Signed: the certificate table (whose address is a file offset) is not empty.
    bool IsSigned() const { return Directory(PeDirectory::kCertificates).size != 0; }
};

// Reads the headers of the image in source. False when it is no PE image: no "PE\0\0" where the
// DOS header points, no section, or headers that run past the end. The section table is found
// where the file header's optional-header size puts it, and the section count is its whole 16
// bits, for images of either kind.
bool ReadPeImage(ByteSource& source, PeImage& image);

}  // namespace kestrane
