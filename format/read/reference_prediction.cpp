/*
 * Locates the fields of an old x86 or x64 image that hold addresses, and predicts their values in
 * the new image. ImageLayout::Holds checks the region and scan lists that every search here relies
 * on. Relocations::Read turns a base relocation table into sorted file positions, and
 * ReferenceFinder scans bytes for rel32 operands, absolute addresses and image-relative entries.
 * ReferencePredictor works one copy at a time: BeginCopy, then Predict over the copy's chunks in
 * order, with Learn given the rebuilt bytes; CopyMap (Add, Seal, then Find) maps old positions
 * through other copies. LiteralBranches turns operands in new code to absolute form and back.
 */
#include "format/read/reference_prediction.h"

#include <algorithm>
#include <array>
#include <functional>

#include "format/byte_order.h"

namespace kestrane {
namespace {

// 2^32 serves as the x86 address limit, as the mask that keeps x86 relative targets in 32 bits,
// and as the bound on CopyMap positions.
constexpr std::uint64_t k32Bits = std::uint64_t{1} << 32;

// The region holding an address, by the address-ordered list.
const ImageRegion* RegionOfAddress(const std::vector<ImageRegion>& regions, std::uint64_t address,
                                   std::size_t* index = nullptr) {
    // Regions are sorted and disjoint (RegionsHold checks this), so only the last region starting
    // at or before the address can hold it. Example: with regions at 0x1000 (length 0x2000) and
    // 0x4000, the address 0x3500 lands on the first, but 0x2500 is past its length, so the result
    // is null.
    auto after = std::upper_bound(
        regions.begin(), regions.end(), address,
        [](std::uint64_t value, const ImageRegion& region) { return value < region.address; });
    if (after == regions.begin()) return nullptr;
    const ImageRegion& region = *(after - 1);
    // The test uses addressLength, not fileLength, so an address with no file bytes behind it is
    // still found.
    if (address - region.address >= region.addressLength) return nullptr;
    if (index != nullptr) *index = static_cast<std::size_t>(after - 1 - regions.begin());
    return &region;
}

// The region whose file bytes hold a file position (the list is in file order too).
const ImageRegion* RegionOfFile(const std::vector<ImageRegion>& regions, std::uint64_t at,
                                std::size_t* index = nullptr) {
    auto after = std::upper_bound(
        regions.begin(), regions.end(), at,
        [](std::uint64_t value, const ImageRegion& region) { return value < region.fileStart; });
    if (after == regions.begin()) return nullptr;
    const ImageRegion& region = *(after - 1);
    if (at - region.fileStart >= region.fileLength) return nullptr;
    if (index != nullptr) *index = static_cast<std::size_t>(after - 1 - regions.begin());
    return &region;
}

// These are the conditions the binary searches need: at most kMaxImageRegions, file bytes no
// longer than the address span and inside the file, addresses under the limit, and each region
// after the one before it in both address and file order.
bool RegionsHold(const std::vector<ImageRegion>& regions, std::uint64_t fileLength,
                 std::uint64_t addressLimit) {
    if (regions.size() > kMaxImageRegions) return false;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const ImageRegion& region = regions[i];
        if (region.fileLength > region.addressLength ||
            std::uint64_t{region.fileStart} + region.fileLength > fileLength ||
            region.address > addressLimit || region.addressLength > addressLimit - region.address)
            return false;
        if (i == 0) continue;
        const ImageRegion& before = regions[i - 1];
        if (before.address + before.addressLength > region.address ||
            std::uint64_t{before.fileStart} + before.fileLength > region.fileStart)
            return false;
    }
    return true;
}

// The second byte of an instruction whose ModR/M byte (mod 00, r/m 101) makes the next four bytes
// a RIP-relative displacement, on x64: the one-byte opcodes that take a memory operand and are
// common in compiled code, and the two-byte ones after 0F. REX prefixes (40-4F) are left out: as
// an opcode they would take every "REX, ModR/M-looking byte" pair.
constexpr std::array<bool, 256> RipOpcodes() {
    std::array<bool, 256> table{};
    for (int op : {0x01, 0x03, 0x09, 0x0B, 0x11, 0x13, 0x19, 0x1B, 0x21, 0x23, 0x29, 0x2B, 0x31,
                   0x33, 0x39, 0x3B, 0x63, 0x69, 0x6B, 0x80, 0x81, 0x83, 0x84, 0x85, 0x86, 0x87,
                   0x88, 0x89, 0x8A, 0x8B, 0x8D, 0xC6, 0xC7, 0xF6, 0xF7, 0xFE, 0xFF,
                   // after 0F: SSE moves and arithmetic, zero/sign extensions, imul
                   0x10, 0x11, 0x28, 0x29, 0x2E, 0x2F, 0x51, 0x54, 0x57, 0x58, 0x59, 0x5C, 0x5E,
                   0x6E, 0x6F, 0x7E, 0x7F, 0xAF, 0xB6, 0xB7, 0xBE, 0xBF, 0xD6})
        table[static_cast<std::size_t>(op)] = true;
    return table;
}
constexpr std::array<bool, 256> kRipOpcodes = RipOpcodes();

// Where the rel32 operand of a branch or RIP-relative instruction whose opcode is at `opcode`
// starts, counted from it: 1 (E8, E9), 2 (0F 80-8F; on x64 an opcode of kRipOpcodes and a
// RIP-relative ModR/M byte); 0 when none starts there. `available`: the bytes from `opcode` on.
std::uint32_t RelativeOperandAt(const unsigned char* opcode, std::size_t available, bool x64) {
    // Masking bit 0 matches E8 and E9 alike; only opcode[0] is read here, so available may be 1.
    if ((opcode[0] & 0xFE) == 0xE8) return 1;
    if (available < 2) return 0;
    if (opcode[0] == 0x0F && (opcode[1] & 0xF0) == 0x80) return 2;
    // The mask C7 keeps mod and r/m and drops the reg field, so 8B 05 and 8B 0D both match (0x0D &
    // 0xC7 = 0x05).
    if (x64 && (opcode[1] & 0xC7) == 0x05 && kRipOpcodes[opcode[0]]) return 2;
    return 0;
}

// The address a reference of this form holds: from `next` (the address just after its 4 bytes) for
// a relative one, from the image base for an image-relative one.
std::uint64_t TargetOf(ReferenceForm form, std::uint64_t stored, std::uint64_t next,
                       std::uint64_t base, bool x64) {
    switch (form) {
        case ReferenceForm::kRelative: {
            // The stored value is sign-extended from 32 bits, and the sum is wrapped to 32 bits on
            // x86. Example: next 0x401005 with stored 0xFFFFFFF0 gives 0x400FF5.
            const std::uint64_t displacement = static_cast<std::uint64_t>(static_cast<std::int64_t>(
                static_cast<std::int32_t>(static_cast<std::uint32_t>(stored))));
            return (next + displacement) & (x64 ? ~std::uint64_t{0} : k32Bits - 1);
        }
        case ReferenceForm::kAbsolute:
            return stored;
        case ReferenceForm::kImageRelative:
            return stored + base;
    }
    return stored;
}

// Each range in order, apart from the one before, not empty, inside a file of this length, and of
// a kind `allowed` takes.
template <typename Allowed>
bool RangesHold(const std::vector<ScanRange>& ranges, std::uint64_t length, Allowed allowed) {
    if (ranges.size() > kMaxScanRanges) return false;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const ScanRange& range = ranges[i];
        if (!allowed(range.kind) || range.length == 0 ||
            std::uint64_t{range.fileStart} + range.length > length)
            return false;
        if (i > 0 &&
            std::uint64_t{ranges[i - 1].fileStart} + ranges[i - 1].length > range.fileStart)
            return false;
    }
    return true;
}

}  // namespace

// Rejects a layout with an unknown machine, bad regions for either file, scans that are unsorted
// or of a disallowed kind, more than one relocation table or one longer than
// kMostRelocationTableBytes, or new code ranges that are not code or lie outside the new file.
bool ImageLayout::Holds(std::uint64_t oldLength, std::uint64_t newLength) const {
    if (machine != ImageMachine::kX86 && machine != ImageMachine::kX64) return false;
    const std::uint64_t addressLimit = machine == ImageMachine::kX86 ? k32Bits : ~std::uint64_t{0};
    int tables = 0;
    return RegionsHold(oldRegions, oldLength, addressLimit) &&
           RegionsHold(newRegions, newLength, addressLimit) &&
           RangesHold(scans, oldLength,
                      [&](ScanKind kind) {
                          return kind == ScanKind::kCode || kind == ScanKind::kPointers ||
                                 kind == ScanKind::kAddressTable ||
                                 kind == ScanKind::kCodeWithAddresses ||
                                 (kind == ScanKind::kRelocationTable && ++tables == 1);
                      }) &&
           std::none_of(scans.begin(), scans.end(),
                        [](const ScanRange& scan) {
                            return scan.kind == ScanKind::kRelocationTable &&
                                   scan.length > kMostRelocationTableBytes;
                        }) &&
           RangesHold(newCode, newLength, [](ScanKind kind) { return kind == ScanKind::kCode; });
}

// Collects the old-file positions of absolute addresses that the base relocation table lists. Each
// block holds a 4-byte page, a 4-byte length that counts the header, and then 2-byte entries (type
// in the top 4 bits, page offset in the low 12). Only type 10 (x64) or type 3 (x86) entries are
// kept. Without a relocation-table range, the result is true with table_ false.
bool Relocations::Read(ImageMachine machine, const std::vector<ImageRegion>& regions,
                       std::uint64_t base, const std::vector<ScanRange>& scans, ByteSource& bytes) {
    table_ = false;
    positions_.clear();
    auto table = std::find_if(scans.begin(), scans.end(), [](const ScanRange& scan) {
        return scan.kind == ScanKind::kRelocationTable;
    });
    if (table == scans.end()) return true;
    table_ = true;
    // The entry type of an absolute address of the machine's width, and that width.
    const bool x64 = machine == ImageMachine::kX64;
    const unsigned absoluteType = x64 ? 10 : 3;
    const std::uint32_t width = x64 ? 8 : 4;
    constexpr std::uint32_t kBlockHeader = 8, kEntriesAtOnce = 2048;
    unsigned char header[kBlockHeader], entries[2 * kEntriesAtOnce];
    for (std::uint64_t at = 0; at + kBlockHeader <= table->length;) {
        if (!bytes.ReadAt(table->fileStart + at, header, kBlockHeader)) return false;
        const std::uint64_t page = ReadLittleEndian32(header);
        const std::uint64_t blockLength = ReadLittleEndian32(header + 4);
        // A length under 8 would never advance at, and a length past the range would read outside
        // it; either one ends the walk as a success, keeping what was found so far.
        if (blockLength < kBlockHeader || blockLength > table->length - at) break;
        // An odd last byte holds no entry, so a block length of 13 gives 2 entries.
        const std::uint64_t count = (blockLength - kBlockHeader) / 2;
        for (std::uint64_t done = 0; done < count;) {
            const auto now =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(kEntriesAtOnce, count - done));
            if (!bytes.ReadAt(table->fileStart + at + kBlockHeader + 2 * done, entries, 2 * now))
                return false;
            for (std::uint32_t i = 0; i < now; ++i) {
                const auto entry = static_cast<std::uint32_t>(ReadLittleEndian(entries + 2 * i, 2));
                if (entry >> 12 != absoluteType) continue;
                const std::uint64_t address = base + page + (entry & 0xFFF);
                const ImageRegion* region = RegionOfAddress(regions, address);
                // All width bytes must lie in the region's file bytes; checking fileLength >=
                // width first keeps the subtraction from wrapping.
                if (region == nullptr || region->fileLength < width ||
                    address - region->address > region->fileLength - width)
                    continue;
                // Once the list is full, the whole read fails rather than keep a partial list.
                if (positions_.size() == kMostRelocations) return false;
                positions_.push_back(
                    static_cast<std::uint32_t>(region->fileStart + (address - region->address)));
            }
            done += now;
        }
        at += blockLength;
    }
    // Blocks need not be in order or distinct, while NextRelocation's lower_bound needs the list
    // sorted.
    std::sort(positions_.begin(), positions_.end());
    positions_.erase(std::unique(positions_.begin(), positions_.end()), positions_.end());
    return true;
}

// Returns the length, from opcode through rel32, of an instruction at new-file position at, or 0.
// It counts only an instruction lying wholly within one code range, the run and the available
// bytes. The range cursor moves only forward, so calls with one cursor need increasing at.
std::uint32_t LiteralBranches::BranchAt(const unsigned char* bytes, std::size_t available,
                                        std::uint64_t at, std::uint64_t runEnd,
                                        std::size_t& range) const {
    const std::vector<ScanRange>& code = layout_.newCode;
    while (range < code.size() && std::uint64_t{code[range].fileStart} + code[range].length <= at)
        ++range;
    if (range == code.size() || code[range].fileStart > at) return 0;
    const std::uint64_t end =
        std::min<std::uint64_t>(runEnd, std::uint64_t{code[range].fileStart} + code[range].length);
    // A RIP-relative operand is taken as ending its instruction, as a branch's does.
    const std::uint32_t operand =
        RelativeOperandAt(bytes, available, layout_.machine == ImageMachine::kX64);
    const std::uint32_t length = operand + 4;
    // Example: E8 at 0x1000 with end 0x1003 needs bytes up to 0x1005, so the result is 0 and the
    // byte is not converted.
    return operand != 0 && at + length <= end && length <= available ? length : 0;
}

// Rewrites the operand, mod 2^32, by the new address just after it, taken from the region holding
// the instruction's last byte. Example: stored 0x10 with next 0x401005 becomes 0x401015, and
// converts back to 0x10. Without a region, the bytes stay as they are.
void LiteralBranches::Convert(unsigned char* branch, std::uint64_t at, std::uint32_t length,
                              bool toAbsolute) const {
    const ImageRegion* region = RegionOfFile(layout_.newRegions, at + length - 1);
    if (region == nullptr) return;
    const auto next =
        static_cast<std::uint32_t>(region->address + (at + length - region->fileStart));
    unsigned char* operand = branch + length - 4;
    const auto stored = static_cast<std::uint32_t>(ReadLittleEndian(operand, 4));
    const std::uint32_t value = toAbsolute ? stored + next : stored - next;
    for (int i = 0; i < 4; ++i) operand[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Only the 4 operand bytes change, and the scan skips them, so the bytes Read's scan later tests
// as opcodes are the ones tested here.
void LiteralBranches::Absolute(std::uint64_t runStart, unsigned char* bytes,
                               std::size_t length) const {
    std::size_t range = 0;
    for (std::size_t i = 0; i < length;) {
        const std::uint32_t branch =
            BranchAt(bytes + i, length - i, runStart + i, runStart + length, range);
        if (branch == 0) {
            ++i;
            continue;
        }
        Convert(bytes + i, runStart + i, branch, true);
        i += branch;
    }
}

void LiteralBranches::BeginRun(std::uint64_t runStart, std::uint64_t length) {
    delivered_ = scanned_ = runStart;
    runEnd_ = runStart + length;
    range_ = 0;
    buffer_.clear();
}

// Hands out the next length bytes of the run, decoded from literals, with operands turned back
// from absolute form. buffer_ starts at delivered_, and scanned_ never falls behind it: an
// instruction converted across the end of one call leaves its converted tail at the front of the
// buffer for the next call.
bool LiteralBranches::Read(SegmentDecoder& literals, unsigned char* out, std::uint32_t length) {
    if (length > runEnd_ - delivered_) return false;
    // Enough decoded that every branch starting before the bytes handed out ends in the buffer.
    const std::uint64_t wanted = std::min<std::uint64_t>(length + kLongest, runEnd_ - delivered_);
    if (buffer_.size() < wanted) {
        const std::size_t had = buffer_.size();
        buffer_.resize(wanted);
        if (!literals.Read(buffer_.data() + had, wanted - had)) return false;
    }
    const std::uint64_t until = delivered_ + length;
    while (scanned_ < until) {
        const std::size_t at = scanned_ - delivered_;
        const std::uint32_t branch =
            BranchAt(buffer_.data() + at, buffer_.size() - at, scanned_, runEnd_, range_);
        if (branch == 0) {
            ++scanned_;
            continue;
        }
        Convert(buffer_.data() + at, scanned_, branch, false);
        scanned_ += branch;
    }
    std::copy(buffer_.begin(), buffer_.begin() + length, out);
    buffer_.erase(buffer_.begin(), buffer_.begin() + length);
    delivered_ = until;
    return true;
}

// A copy shorter than kShortestMapped is dropped yet succeeds; a full map or a range ending past 4
// GiB fails, because positions are kept in 32 bits.
bool CopyMap::Add(std::uint64_t oldStart, std::uint64_t newStart, std::uint64_t length) {
    if (length < kShortestMapped) return true;
    if (entries_.size() == kMostMapped || oldStart + length > k32Bits ||
        newStart + length > k32Bits)
        return false;
    entries_.push_back({static_cast<std::uint32_t>(oldStart), static_cast<std::uint32_t>(newStart),
                        static_cast<std::uint32_t>(length)});
    return true;
}

// Find's binary search needs this order, so Seal comes after the last Add and before any Find.
void CopyMap::Seal() {
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.oldStart != b.oldStart ? a.oldStart < b.oldStart : a.newStart < b.newStart;
    });
}

// Looks back over at most kOverlapsLookedAt entries starting at or before old (entries that do not
// cover it count too). Among the covering ones it keeps the one whose shift is closest to
// nearDiagonal. Example: for old 0x500 and nearDiagonal 0x1000, the entries 0x480→0x880 (length
// 0x100) and 0x400→0x1400 (length 0x200) give distances 0xC00 and 0, so the result is 0x1500.
bool CopyMap::Find(std::uint64_t old, std::int64_t nearDiagonal, std::uint64_t& newPosition) const {
    auto after = std::upper_bound(
        entries_.begin(), entries_.end(), old,
        [](std::uint64_t value, const Entry& entry) { return value < entry.oldStart; });
    // Copies may overlap in the old version (code that the new one holds twice): of the last few
    // that start before the byte and carry it, the one that moved the most like nearDiagonal.
    bool found = false;
    std::uint64_t closest = 0;
    for (int looked = 0; after != entries_.begin() && looked < kOverlapsLookedAt; ++looked) {
        const Entry& entry = *--after;
        // upper_bound leaves only entries with oldStart <= old, so this subtraction never wraps.
        if (old - entry.oldStart >= entry.length) continue;
        const std::int64_t diagonal =
            static_cast<std::int64_t>(entry.newStart) - static_cast<std::int64_t>(entry.oldStart);
        const std::uint64_t distance = diagonal > nearDiagonal
                                           ? static_cast<std::uint64_t>(diagonal - nearDiagonal)
                                           : static_cast<std::uint64_t>(nearDiagonal - diagonal);
        if (!found || distance < closest) {
            found = true;
            closest = distance;
            newPosition = entry.newStart + (old - entry.oldStart);
        }
    }
    return found;
}

// learned_ gets the first old and new region addresses, or 0 for an empty list.
ReferencePredictor::ReferencePredictor(const ImageLayout& layout, const CopyMap& copies,
                                       const std::vector<std::uint32_t>* relocations)
    : layout_(layout),
      copies_(copies),
      finder_(layout.machine, layout.oldRegions, layout.oldBase, relocations),
      learned_(layout.oldRegions.empty() ? 0 : layout.oldRegions.front().address,
               layout.newRegions.empty() ? 0 : layout.newRegions.front().address) {}

// Pending and learning writes are dropped, learned_.Commit() is called, and the scan restarts at
// oldStart. Predict's chunks must then come in order within the copy.
void ReferencePredictor::BeginCopy(std::uint64_t oldStart, std::uint64_t length,
                                   std::uint64_t newStart) {
    copyOld_ = oldStart;
    copyEnd_ = oldStart + length;
    copyNew_ = newStart;
    next_ = oldStart;
    pending_.clear();
    learning_.clear();
    learned_.Commit();
}

// Adds the rebuilt bytes for old positions [offset, offset + length) to each write awaiting them,
// little-endian. Once all width bytes are in, the value is read as the target's new address and
// staged when a new region holds it. Writes still missing bytes are compacted and kept for the
// next call.
void ReferencePredictor::Learn(const unsigned char* rebuilt, std::uint64_t offset,
                               std::uint32_t length) {
    const std::uint64_t end = offset + length;
    std::size_t kept = 0;
    for (Learning& learning : learning_) {
        const Write& write = learning.write;
        for (std::uint64_t at = std::max(write.at, offset);
             at < std::min(write.at + write.width, end); ++at, ++learning.seen)
            learning.rebuilt |= std::uint64_t{rebuilt[at - offset]} << (8 * (at - write.at));
        if (learning.seen < write.width) {
            learning_[kept++] = learning;
            continue;
        }
        // The rebuilt value, as the target's new address.
        std::uint64_t newAt = 0;
        // A relative value needs its own new address; without one, the write is dropped unlearned.
        if (write.form == ReferenceForm::kRelative && !NewAddressOf(write.at, newAt)) continue;
        const std::uint64_t newTarget =
            TargetOf(write.form, learning.rebuilt, newAt + 4, layout_.newBase,
                     layout_.machine == ImageMachine::kX64);
        if (RegionOfAddress(layout_.newRegions, newTarget) != nullptr)
            learned_.Stage(write.target, newTarget);
    }
    learning_.resize(kept);
}

// The new address of an old one: through the copy that carries its bytes, or, where none does
// (or the address has no bytes in the file), by the shift of its section.
bool ReferencePredictor::PredictTarget(std::uint64_t target, std::uint64_t& newTarget) const {
    // Example of the last fallback: 0x402010, in an old region at 0x402000 whose same-index new
    // region starts at 0x403000, gives 0x403010.
    std::size_t index;
    const ImageRegion* region = RegionOfAddress(layout_.oldRegions, target, &index);
    if (region == nullptr) return false;
    const bool inFile = target - region->address < region->fileLength;
    const std::uint64_t at = region->fileStart + (target - region->address);
    const ImageRegion* to;
    // A target in the reference's own copy moved with it.
    std::uint64_t moved = copyNew_ + (at - copyOld_);
    // The subtraction is unsigned, so an at before copyOld_ wraps large and fails the test; one
    // comparison bounds both sides.
    if (inFile && at - copyOld_ < copyEnd_ - copyOld_ &&
        (to = RegionOfFile(layout_.newRegions, moved)) != nullptr) {
        newTarget = to->address + (moved - to->fileStart);
        return true;
    }
    // Else where an earlier reference to it was rebuilt: the copies that carry a target may be
    // several (code the new version holds twice), or none (a function that changed, data without
    // file bytes).
    if (learned_.Find(target, newTarget)) return true;
    if (inFile &&
        copies_.Find(at, static_cast<std::int64_t>(copyNew_) - static_cast<std::int64_t>(copyOld_),
                     moved) &&
        (to = RegionOfFile(layout_.newRegions, moved)) != nullptr) {
        newTarget = to->address + (moved - to->fileStart);
        return true;
    }
    // Regions are paired by index, so a new image with fewer regions gives no prediction.
    if (index >= layout_.newRegions.size()) return false;
    newTarget = target - region->address + layout_.newRegions[index].address;
    return true;
}

// The new address of the bytes at an old position of the current copy.
bool ReferencePredictor::NewAddressOf(std::uint64_t oldAt, std::uint64_t& newAddress) const {
    // Takes the address first from where the copy puts the bytes in the new file. If that falls
    // outside every new region, the offset within the old region is applied to the new region of
    // the same index.
    const std::uint64_t newAt = copyNew_ + (oldAt - copyOld_);
    if (const ImageRegion* to = RegionOfFile(layout_.newRegions, newAt)) {
        newAddress = to->address + (newAt - to->fileStart);
        return true;
    }
    std::size_t index;
    const ImageRegion* from = RegionOfFile(layout_.oldRegions, oldAt, &index);
    if (from == nullptr || index >= layout_.newRegions.size()) return false;
    newAddress = layout_.newRegions[index].address + (oldAt - from->fileStart);
    return true;
}

ReferenceFinder::ReferenceFinder(ImageMachine machine, const std::vector<ImageRegion>& regions,
                                 std::uint64_t base, const std::vector<std::uint32_t>* relocations)
    : x64_(machine == ImageMachine::kX64),
      regions_(regions),
      base_(base),
      relocations_(relocations) {
    if (!regions.empty()) {
        lowest_ = regions.front().address;
        // highest_ is one past the last region's end; gaps between regions are left to the lookup
        // in InImage.
        highest_ = regions.back().address + regions.back().addressLength;
    }
}

bool ReferenceFinder::InImage(std::uint64_t address) const {
    return address >= lowest_ && address < highest_ &&
           RegionOfAddress(regions_, address) != nullptr;
}

ReferenceFinder::NextRelocation::NextRelocation(const ReferenceFinder& finder, std::uint64_t from)
    : listed_(finder.relocations_) {
    if (listed_ != nullptr)
        next_ = static_cast<std::size_t>(std::lower_bound(listed_->begin(), listed_->end(), from) -
                                         listed_->begin());
}

// Returns the first listed position at or after at, or all ones when there is none or no list. The
// cursor only moves forward, so at must not decrease between calls.
std::uint64_t ReferenceFinder::NextRelocation::At(std::uint64_t at) {
    if (listed_ == nullptr) return ~std::uint64_t{0};
    while (next_ < listed_->size() && (*listed_)[next_] < at) ++next_;
    return next_ < listed_->size() ? (*listed_)[next_] : ~std::uint64_t{0};
}

bool ReferenceFinder::MayTake(const unsigned char* bytes, std::uint64_t at, std::uint64_t low,
                              ScanKind kind, std::uint64_t rangeStart,
                              std::uint64_t nextRelocation) const {
    // Without a list, any position may hold an absolute address; with one, only a listed position
    // may.
    const bool absolute = relocations_ == nullptr || nextRelocation == at;
    switch (kind) {
        case ScanKind::kCode:
        case ScanKind::kCodeWithAddresses:
            // This screen accepts every position that Find can, so it only saves work: a code
            // operand starts 1 byte after E8/E9 or 2 bytes after a 0F 8x or RIP-relative pair, and
            // low keeps the look-back inside the range.
            return (at >= low + 1 && RelativeOperandAt(bytes - 1, 2, x64_) == 1) ||
                   (at >= low + 2 && RelativeOperandAt(bytes - 2, 2, x64_) == 2) ||
                   (kind == ScanKind::kCodeWithAddresses && absolute);
        case ScanKind::kPointers:
            return absolute;
        case ScanKind::kAddressTable:
            return (at - rangeStart) % 4 == 0;
        case ScanKind::kRelocationTable:
            return false;
    }
    return true;
}

// bytes points at position at. Find may look back 2 bytes, no lower than low, and ahead up to 8
// bytes, no further than high, and it succeeds only for a target in the old image.
bool ReferenceFinder::Find(const unsigned char* bytes, std::uint64_t at, std::uint64_t low,
                           std::uint64_t high, ScanKind kind, std::uint64_t rangeStart,
                           std::uint64_t nextRelocation, Reference& reference) const {
    reference.at = at;
    if (kind == ScanKind::kRelocationTable) return false;
    // With a relocation table, absolute addresses are where it lists them.
    const bool listed = relocations_ != nullptr;
    if (kind == ScanKind::kAddressTable) {
        if ((at - rangeStart) % 4 != 0 || at + 4 > high) return false;
        reference.stored = ReadLittleEndian(bytes, 4);
        reference.target =
            TargetOf(ReferenceForm::kImageRelative, reference.stored, 0, base_, x64_);
        reference.width = 4;
        reference.form = ReferenceForm::kImageRelative;
        return InImage(reference.target);
    }
    if (kind == ScanKind::kCode || kind == ScanKind::kCodeWithAddresses) {
        if (at + 4 > high) return false;
        // A listed relocation inside these 4 bytes marks them as part of an absolute address.
        // Example: nextRelocation at + 2 rules the relative form out.
        const bool relative = (!listed || nextRelocation >= at + 4) &&
                              ((at >= low + 1 && RelativeOperandAt(bytes - 1, 2, x64_) == 1) ||
                               (at >= low + 2 && RelativeOperandAt(bytes - 2, 2, x64_) == 2));
        if (relative) {
            const ImageRegion* region = RegionOfFile(regions_, at);
            if (region == nullptr) return false;
            reference.stored = ReadLittleEndian(bytes, 4);
            // This is the address just after the 4 operand bytes, taken from the region holding
            // them.
            const std::uint64_t next = region->address + (at - region->fileStart) + 4;
            reference.target =
                TargetOf(ReferenceForm::kRelative, reference.stored, next, base_, x64_);
            reference.width = 4;
            reference.form = ReferenceForm::kRelative;
            return InImage(reference.target);
        }
        if (kind == ScanKind::kCode) return false;
    }
    // An absolute address of the image.
    if (listed && nextRelocation != at) return false;
    reference.width = x64_ ? 8 : 4;
    // The field is 8 bytes on x64 and 4 on x86, and it must lie within the range.
    if (at + reference.width > high) return false;
    reference.stored = reference.target =
        ReadLittleEndian(bytes, static_cast<int>(reference.width));
    reference.form = ReferenceForm::kAbsolute;
    return InImage(reference.target);
}

// Scans each range over a whole file held in memory. After a reference, the scan skips its width,
// so its bytes are never read as the start of another reference.
void ReferenceFinder::FindAll(const std::vector<ScanRange>& scans, const unsigned char* bytes,
                              std::size_t size,
                              const std::function<void(const Reference&)>& found) const {
    for (const ScanRange& scan : scans) {
        const std::uint64_t low = scan.fileStart;
        const std::uint64_t high = std::min<std::uint64_t>(size, low + scan.length);
        NextRelocation relocation(*this, low);
        for (std::uint64_t at = low; at < high;) {
            // Find reads no byte outside [low, high), and the whole file is at hand.
            Reference reference;
            const std::uint64_t nextRelocation = relocation.At(at);
            if (MayTake(bytes + at, at, low, scan.kind, scan.fileStart, nextRelocation) &&
                Find(bytes + at, at, low, high, scan.kind, scan.fileStart, nextRelocation,
                     reference)) {
                found(reference);
                at += reference.width;
            } else {
                ++at;
            }
        }
    }
}

// Keeps the old value when the target cannot be predicted; the result is true whenever Find
// succeeds, so the reference is still skipped over and learned.
bool ReferencePredictor::Candidate(const unsigned char* bytes, std::uint64_t at, std::uint64_t low,
                                   std::uint64_t high, ScanKind kind, std::uint64_t rangeStart,
                                   std::uint64_t nextRelocation, Write& write) const {
    Reference reference;
    if (!finder_.Find(bytes, at, low, high, kind, rangeStart, nextRelocation, reference))
        return false;
    write.at = at;
    write.width = reference.width;
    write.value = reference.stored;
    write.form = reference.form;
    write.target = reference.target;
    std::uint64_t newTarget, newAt;
    if (!PredictTarget(reference.target, newTarget)) return true;
    switch (reference.form) {
        case ReferenceForm::kRelative:
            // Example: newTarget 0x403020 with newAt 0x402100 gives 0x403020 - 0x402104 = 0xF1C.
            // The old value is kept when newAt is unknown.
            if (NewAddressOf(at, newAt)) write.value = newTarget - (newAt + 4);
            break;
        case ReferenceForm::kAbsolute:
            write.value = newTarget;
            break;
        case ReferenceForm::kImageRelative:
            write.value = newTarget - layout_.newBase;
            break;
    }
    return true;
}

// Rewrites the copy's old bytes [offset, offset + length), held in bytes, into predicted new
// bytes. Scanning starts at the later of next_ and offset, so a reference begun in the previous
// chunk is not found again. Each prediction's part past the chunk is carried in pending_, and the
// result is false only when a read of neighbouring old bytes fails.
bool ReferencePredictor::Predict(ByteSource& old, std::uint64_t offset, unsigned char* bytes,
                                 std::uint32_t length) {
    const std::uint64_t end = offset + length;
    // The old bytes just around the chunk: a reference may start before it or run past it.
    unsigned char before[2] = {}, after[8] = {};
    // Example: offset = copyOld_ + 1 gives beforeFrom = copyOld_, so 1 byte is read into
    // before[1]; both buffers stay within the copy.
    const std::uint64_t beforeFrom = std::max(copyOld_, offset >= 2 ? offset - 2 : 0);
    const auto afterLength = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sizeof after, copyEnd_ > end ? copyEnd_ - end : 0));
    if ((offset > beforeFrom && !old.ReadAt(beforeFrom, before + 2 - (offset - beforeFrom),
                                            static_cast<std::uint32_t>(offset - beforeFrom))) ||
        (afterLength > 0 && !old.ReadAt(end, after, afterLength)))
        return false;
    // Returns the old byte for any position from offset - 2 to end + 8, or zero where nothing was
    // read, such as before the copy or past its end.
    auto byteAt = [&](std::uint64_t at) -> unsigned char {
        if (at < offset) return at + 2 >= offset ? before[at + 2 - offset] : 0;
        if (at < end) return bytes[at - offset];
        return at < end + sizeof after ? after[at - end] : 0;
    };

    writes_.clear();
    const std::vector<ScanRange>& scans = layout_.scans;
    std::uint64_t at = std::max(next_, offset);
    auto range = std::upper_bound(scans.begin(), scans.end(), at,
                                  [](std::uint64_t value, const ScanRange& scan) {
                                      return value < std::uint64_t{scan.fileStart} + scan.length;
                                  });
    for (; at < end && range != scans.end(); ++range) {
        const std::uint64_t low = std::max<std::uint64_t>(copyOld_, range->fileStart);
        const std::uint64_t high =
            std::min<std::uint64_t>(copyEnd_, std::uint64_t{range->fileStart} + range->length);
        // Ranges are sorted, so no later range meets the copy.
        if (low >= copyEnd_) break;
        at = std::max(at, low);
        ReferenceFinder::NextRelocation relocation(finder_, at);
        for (const std::uint64_t stop = std::min(high, end); at < stop;) {
            unsigned char gathered[10];
            const unsigned char* here;
            // Away from the chunk's edges, the chunk itself holds the 2 bytes before and the 8
            // after that Find may read; near the edges, those 10 bytes are gathered through byteAt
            // instead.
            if (at >= offset + 2 && at + 8 <= end) {
                here = bytes + (at - offset);
                // Most positions hold no reference: a quick look first.
                if (!finder_.MayTake(here, at, low, range->kind, range->fileStart,
                                     relocation.At(at))) {
                    ++at;
                    continue;
                }
            } else {
                for (int i = 0; i < 10; ++i) gathered[i] = byteAt(at + i - 2);
                here = gathered + 2;
            }
            Write write;
            if (Candidate(here, at, low, high, range->kind, range->fileStart, relocation.At(at),
                          write)) {
                writes_.push_back(write);
                at += write.width;
            } else {
                ++at;
            }
        }
        // at < high means the scan stopped at end, so the next chunk resumes in this same range.
        if (at < high) break;  // the chunk ended inside this range
    }
    // next_ never moves back, so a reference running past end is not found again in the next
    // chunk.
    next_ = std::max(at, next_);

    // The predictions go in once the chunk is scanned: the scan reads old bytes only.
    auto place = [&](const Write& write) {
        for (std::uint32_t i = 0; i < write.width; ++i) {
            const std::uint64_t to = write.at + i;
            if (to >= offset && to < end)
                bytes[to - offset] = static_cast<unsigned char>(write.value >> (8 * i));
        }
        return write.at + write.width > end;
    };
    std::erase_if(pending_, [&](const Write& write) { return !place(write); });
    for (const Write& write : writes_) {
        if (place(write)) pending_.push_back(write);
        // Every reference found, predicted or not, waits for Learn.
        learning_.push_back({write});
    }
    return true;
}

}  // namespace kestrane
