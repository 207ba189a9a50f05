/*
 * Reads the headers of a PE or ELF image into an ImageView: its machine, its base address, regions
 * that map file spans to address spans, and scan ranges that say what each span holds. ViewOf
 * picks the reader by the file's first bytes. ImageLayoutOf builds views of the old and new image
 * and insists they share a machine and have regions. It keeps every scan of the old image but only
 * the code of the new one, then lets ImageLayout::Holds check the result against both file sizes.
 * ImageScansOf returns one image's scans alone.
 */
#include "tools/image_layout.h"

#include <algorithm>

#include "format/read/elf_image.h"
#include "format/read/pe_image.h"

namespace kestrane {
namespace {

constexpr std::uint16_t kPeMachineX86 = 0x14C;
constexpr std::uint16_t kPeMachineX64 = 0x8664;
constexpr std::uint32_t kSectionCode = 0x00000020;
constexpr std::uint32_t kSectionInitializedData = 0x00000040;
constexpr std::uint32_t kSectionDiscardable = 0x02000000;
constexpr std::uint32_t kSectionExecute = 0x20000000;

// One image's view: its kind, base, sections, and (for the old one) what its sections hold.
struct ImageView {
    ImageMachine machine = ImageMachine::kX86;
    std::uint64_t base = 0;
    std::vector<ImageRegion> regions;
    std::vector<ScanRange> scans;
};

// x86 code holds absolute addresses of the image (data, jump tables, imported functions).
ScanKind CodeScan(ImageMachine machine) {
    return machine == ImageMachine::kX86 ? ScanKind::kCodeWithAddresses : ScanKind::kCode;
}

// Sections without file bytes (uninitialized data) sit where the previous one ends, so that the
// list is in file order as well as in address order.
void AddRegion(std::vector<ImageRegion>& regions, ImageRegion region) {
    // Example: if the previous region has fileStart 0x400 and fileLength 0x200, a section with no
    // file bytes gets fileStart 0x600, so fileStart never falls back in the list.
    if (region.fileLength == 0)
        region.fileStart =
            regions.empty() ? 0 : regions.back().fileStart + regions.back().fileLength;
    regions.push_back(region);
}

std::optional<ImageView> PeViewOf(const unsigned char* bytes, std::size_t size) {
    MemoryBytes source(bytes, size);
    PeImage image;
    if (!ReadPeImage(source, image)) return std::nullopt;
    ImageView view;
    // PE32 must pair with x86 and PE32+ with x64; any other pairing, or any other machine, gives
    // no view.
    if (image.machine == kPeMachineX86 && !image.plus) {
        view.machine = ImageMachine::kX86;
    } else if (image.machine == kPeMachineX64 && image.plus) {
        view.machine = ImageMachine::kX64;
    } else {
        return std::nullopt;
    }
    view.base = image.imageBase;
    const PeDataDirectory exceptions = image.Directory(PeDirectory::kException);
    const PeDataDirectory resources = image.Directory(PeDirectory::kResource);
    const PeDataDirectory relocations = image.Directory(PeDirectory::kRelocations);
    for (const PeSection& section : image.sections) {
        // No file bytes when rawOffset is 0; the raw size when virtualSize is 0; otherwise the
        // smaller of the two, so file padding past the used size is not scanned. Example: rawSize
        // 0x400 and virtualSize 0x3A0 give 0x3A0.
        const std::uint32_t fileLength = section.rawOffset == 0 ? 0
                                         : section.virtualSize == 0
                                             ? section.rawSize
                                             : std::min(section.rawSize, section.virtualSize);
        // The address span is at least as long as the file span, so every file byte of the region
        // has an address.
        const std::uint32_t addressLength = std::max(section.virtualSize, fileLength);
        AddRegion(view.regions, {section.rawOffset, fileLength,
                                 image.imageBase + section.virtualAddress, addressLength});
        // A section with no file bytes still gets a region but never a scan.
        if (fileLength == 0) continue;
        auto holds = [&](const PeDataDirectory& directory) {
            // The address is checked to be at or past the section start before subtracting, so the
            // unsigned difference cannot wrap.
            return directory.size != 0 && directory.address >= section.virtualAddress &&
                   directory.address - section.virtualAddress < fileLength;
        };
        // Each section gets at most one scan, tried in this order: code, then the relocation
        // table, then the exception table, then initialized data that is neither resources nor
        // discardable.
        if ((section.characteristics & (kSectionCode | kSectionExecute)) != 0) {
            view.scans.push_back({CodeScan(view.machine), section.rawOffset, fileLength});
        } else if (holds(relocations)) {
            // Where the pointers are: the scans take absolute addresses there only.
            const std::uint32_t at = relocations.address - section.virtualAddress;
            const std::uint32_t length =
                std::min({relocations.size, fileLength - at, kMostRelocationTableBytes});
            view.scans.push_back({ScanKind::kRelocationTable, section.rawOffset + at, length});
        } else if (holds(exceptions)) {
            const std::uint32_t at = exceptions.address - section.virtualAddress;
            // Rounded down to whole 4-byte units: a size of 0x1E gives 0x1C, and a size under 4
            // gives no scan.
            const std::uint32_t length = std::min(exceptions.size, fileLength - at) / 4 * 4;
            if (length > 0)
                view.scans.push_back({ScanKind::kAddressTable, section.rawOffset + at, length});
        } else if (!holds(resources) && (section.characteristics & kSectionDiscardable) == 0 &&
                   (section.characteristics & kSectionInitializedData) != 0) {
            view.scans.push_back({ScanKind::kPointers, section.rawOffset, fileLength});
        }
    }
    // A table too long for the updater to hold is left out: absolute addresses are then found by
    // their values.
    Relocations listed;
    // Only kRelocationTable ranges are dropped when Read fails; every other scan stays.
    if (!listed.Read(view.machine, view.regions, view.base, view.scans, source)) {
        std::erase_if(view.scans, [](const ScanRange& scan) {
            return scan.kind == ScanKind::kRelocationTable;
        });
    }
    return view;
}

constexpr std::uint16_t kElfMachineX86 = 3;
constexpr std::uint16_t kElfMachineX64 = 62;
constexpr std::uint32_t kElfLoad = 1;
constexpr std::uint32_t kElfExecute = 1;
constexpr std::size_t kElfMostSegments = 64;

std::optional<ImageView> ElfViewOf(const unsigned char* bytes, std::size_t size) {
    MemoryBytes source(bytes, size);
    ElfImage elf;
    // Only the segment table is read, and an image with more than 64 segments is refused.
    if (!ReadElfImage(source, elf, ElfTables::kSegments) || elf.segments.size() > kElfMostSegments)
        return std::nullopt;
    ImageView view;
    if (!elf.wide && elf.machine == kElfMachineX86) {
        view.machine = ImageMachine::kX86;
    } else if (elf.wide && elf.machine == kElfMachineX64) {
        view.machine = ImageMachine::kX64;
    } else {
        return std::nullopt;
    }
    for (const ElfSegment& segment : elf.segments) {
        if (segment.type != kElfLoad) continue;
        // Region fields are 32-bit, so a loadable segment whose offset or sizes do not fit makes
        // the whole image unreadable rather than being cut; so does one with more file bytes than
        // memory.
        if (segment.offset > 0xFFFFFFFFu || segment.fileSize > 0xFFFFFFFFu ||
            segment.memorySize > 0xFFFFFFFFu || segment.fileSize > segment.memorySize)
            return std::nullopt;
        AddRegion(view.regions, {static_cast<std::uint32_t>(segment.offset),
                                 static_cast<std::uint32_t>(segment.fileSize), segment.address,
                                 static_cast<std::uint32_t>(segment.memorySize)});
        // Executable segments are scanned as code and all others with file bytes as pointers; ELF
        // gives no relocation or address tables here.
        if (segment.fileSize > 0)
            view.scans.push_back(
                {(segment.flags & kElfExecute) != 0 ? CodeScan(view.machine) : ScanKind::kPointers,
                 static_cast<std::uint32_t>(segment.offset),
                 static_cast<std::uint32_t>(segment.fileSize)});
    }
    return view;
}

std::optional<ImageView> ViewOf(const unsigned char* bytes, std::size_t size) {
    // At least 64 bytes must be present before the first bytes are inspected; ELF is tested before
    // the MZ mark.
    if (size >= 64 && LooksLikeElf(bytes)) return ElfViewOf(bytes, size);
    if (size >= 64 && bytes[0] == 'M' && bytes[1] == 'Z') return PeViewOf(bytes, size);
    return std::nullopt;
}

}  // namespace

std::optional<ImageLayout> ImageLayoutOf(const unsigned char* from, std::size_t fromSize,
                                         const unsigned char* to, std::size_t toSize) {
    const std::optional<ImageView> old = ViewOf(from, fromSize);
    const std::optional<ImageView> now = ViewOf(to, toSize);
    // Either image unreadable, a machine mismatch, or an image with no regions gives no layout.
    if (!old || !now || old->machine != now->machine || old->regions.empty() ||
        now->regions.empty())
        return std::nullopt;
    std::vector<ScanRange> newCode;
    // Only code of the new image is kept, and always as kCode, even where the x86 scan of the same
    // image would be kCodeWithAddresses.
    for (const ScanRange& scan : now->scans) {
        if (scan.kind == ScanKind::kCode || scan.kind == ScanKind::kCodeWithAddresses)
            newCode.push_back({ScanKind::kCode, scan.fileStart, scan.length});
    }
    ImageLayout layout{old->machine, old->base,  now->base, old->regions,
                       now->regions, old->scans, newCode};
    if (!layout.Holds(fromSize, toSize)) return std::nullopt;
    return layout;
}

std::vector<ScanRange> ImageScansOf(const unsigned char* bytes, std::size_t size) {
    const std::optional<ImageView> view = ViewOf(bytes, size);
    // An image no reader accepts gives an empty list, not an error.
    return view ? view->scans : std::vector<ScanRange>{};
}

}  // namespace kestrane
