#pragma once
// References predicted from copies, for program images. When a release inserts code, most of the
// bytes that differ inside an approximate copy are references (call and jump operands, addresses
// of data, tables of addresses) whose target moved by another amount than the reference itself.
// The copies say where each region of the old version went in the new one, so the new value of
// such a reference can be computed from the old one: the target's new place, written as the
// reference's kind requires. The difference stream then holds the difference to that prediction,
// mostly zero.
//
// The references are found in the old version's bytes by one scan that the encoder and the
// updater both run, here: a false reference costs size, never correctness (the step is still
// checked by its digest), but both sides must find exactly the same ones. The scan is greedy,
// operand position by operand position, within each copy's old bytes intersected with one of the
// layout's scan ranges, so that it depends on nothing but the old bytes, the layout and the copies.
//
// The layout (where each section lies in the file and in memory, old and new; which ranges hold
// code, pointers or tables of image-relative addresses) comes from patchbuild, which read the
// images' headers; it travels in the payload, so the updater parses no image.
#include <cstdint>
#include <functional>
#include <vector>

#include "format/read/byte_source.h"
#include "format/read/learned_targets.h"
#include "format/read/segment_decoder.h"

namespace kestrane {

enum class ImageMachine : std::uint32_t { kX86 = 1, kX64 = 2 };

// Where a range of the old version's bytes is scanned for references, and for which kinds:
//  - code: relative branch operands (E8, E9, 0F 80-8F rel32); on x64 RIP-relative displacements;
//  - code with addresses: the same, and absolute addresses of the image (x86 code holds many; in
//    an image based at 0 most numbers in code look like one, so the two kinds are apart);
//  - pointers: absolute addresses of the image (32-bit on x86, 64-bit on x64) at any position;
//  - an address table: 32-bit addresses relative to the image base, at every fourth byte from the
//    range's start (an exception table, an import table);
//  - a relocation table: not scanned itself, it is the old version's base relocation table (blocks
//    of a page's address and 16-bit entries). Where a layout has one, the scans take absolute
//    addresses exactly where it lists one of the machine's width, and nowhere else, and take no
//    relative operand that would cover a listed address.
enum class ScanKind : std::uint32_t {
    kCode = 1,
    kPointers = 2,
    kAddressTable = 3,
    kCodeWithAddresses = 4,
    kRelocationTable = 5,
};

// A section: fileLength bytes at fileStart are at address (the image base included) in memory,
// where it spans addressLength bytes.
struct ImageRegion {
    std::uint32_t fileStart = 0;
    std::uint32_t fileLength = 0;
    std::uint64_t address = 0;
    std::uint32_t addressLength = 0;
    bool operator==(const ImageRegion&) const = default;
};

struct ScanRange {
    ScanKind kind = ScanKind::kCode;
    std::uint32_t fileStart = 0;  // in the old version
    std::uint32_t length = 0;
    bool operator==(const ScanRange&) const = default;
};

// Sections are few in any real image; scan ranges are chosen by patchbuild a few KiB at a time.
// More is a payload built to spend time.
constexpr std::uint32_t kMaxImageRegions = 96;
constexpr std::uint32_t kMaxScanRanges = 4096;
// A relocation table lists an address for every pointer of the image: 2 MiB of positions is more
// than programs of hundreds of megabytes hold, and bounds the updater's memory.
constexpr std::uint32_t kMostRelocations = 1u << 19;
constexpr std::uint32_t kMostRelocationTableBytes = 8u << 20;

struct ImageLayout {
    ImageMachine machine = ImageMachine::kX86;
    std::uint64_t oldBase = 0, newBase = 0;           // what address-table entries are relative to
    std::vector<ImageRegion> oldRegions, newRegions;  // corresponding by their place in the lists
    std::vector<ScanRange> scans;
    // Where the new version holds code (kind kCode): literal bytes there keep their branch
    // operands as absolute addresses (LiteralBranches).
    std::vector<ScanRange> newCode;
    bool operator==(const ImageLayout&) const = default;

    // The layout makes sense for versions of these lengths: regions in address order, in file
    // order, apart from each other and inside their files; scan ranges in order, apart and inside
    // the old version, new code ranges inside the new one; a known machine and kinds, at most one
    // relocation table; counts within bounds.
    bool Holds(std::uint64_t oldLength, std::uint64_t newLength) const;
};

// Where an image's relocation table lists absolute addresses: their positions in the file.
class Relocations {
  public:
    // From the table that scans name (their range of kind kRelocationTable) in the bytes of an
    // image of that machine, regions and base; no table when scans name none. False when the
    // table cannot be read or lists more than kMostRelocations addresses. Entries of other types
    // than the machine's absolute address, or outside the regions' file bytes, are left out; a
    // block whose length does not fit ends the table.
    bool Read(ImageMachine machine, const std::vector<ImageRegion>& regions, std::uint64_t base,
              const std::vector<ScanRange>& scans, ByteSource& bytes);
    // The old version's, as a step's layout names it.
    bool ReadOld(const ImageLayout& layout, ByteSource& old) {
        return Read(layout.machine, layout.oldRegions, layout.oldBase, layout.scans, old);
    }
    // The positions in order, or null when there is no table (absolute addresses are then taken
    // wherever a number looks like one).
    const std::vector<std::uint32_t>* Listed() const { return table_ ? &positions_ : nullptr; }

  private:
    bool table_ = false;
    std::vector<std::uint32_t> positions_;
};

// Where each copy of a step put the old bytes it carries, for copies long enough to carry a
// target (a short one is a fragment: its bytes say little about where a function went). Kept
// whole in the updater's memory, so bounded.
class CopyMap {
  public:
    static constexpr std::uint32_t kShortestMapped = 16;
    static constexpr std::size_t kMostMapped = std::size_t{1} << 19;  // 6 MiB
    // False when the copy cannot be mapped: more than kMostMapped long copies, or positions
    // beyond 32 bits.
    bool Add(std::uint64_t oldStart, std::uint64_t newStart, std::uint64_t length);
    // Once every copy is added, before Find.
    void Seal();
    // The new position of the old byte at old, through a copy that carries it: of the
    // kOverlapsLookedAt last (in old order) that start at or before it, the one whose diagonal
    // (new start minus old start) is nearest nearDiagonal, the first of them when two are.
    bool Find(std::uint64_t old, std::int64_t nearDiagonal, std::uint64_t& newPosition) const;

  private:
    static constexpr int kOverlapsLookedAt = 8;
    struct Entry {
        std::uint32_t oldStart, newStart, length;
    };
    std::vector<Entry> entries_;
};

// How a reference holds its target's address.
enum class ReferenceForm {
    kRelative,       // from the end of its 4 bytes (calls, jumps, RIP-relative operands)
    kAbsolute,       // the address itself, the image base included
    kImageRelative,  // from the image base
};

struct Reference {
    std::uint64_t at = 0;  // its first byte in the file
    std::uint32_t width = 0;
    ReferenceForm form = ReferenceForm::kAbsolute;
    std::uint64_t stored = 0;  // its bytes, as a number
    std::uint64_t target = 0;  // the address it refers to
};

// The one rule that finds references in an image's bytes, for the updater's prediction and
// patchbuild's matching alike.
class ReferenceFinder {
  public:
    // relocations: Relocations::Listed(), kept by the caller.
    ReferenceFinder(ImageMachine machine, const std::vector<ImageRegion>& regions,
                    std::uint64_t base, const std::vector<std::uint32_t>* relocations);
    // The first listed relocation at or after a position, for a scan moving forward.
    class NextRelocation {
      public:
        explicit NextRelocation(const ReferenceFinder& finder, std::uint64_t from);
        std::uint64_t At(std::uint64_t at);

      private:
        const std::vector<std::uint32_t>* listed_;
        std::size_t next_ = 0;
    };
    // The reference whose operand starts at `at` when a scan of this kind takes one there (bytes:
    // at[-2] to at[7], those inside [low, high) valid; rangeStart: where the scan range starts;
    // nextRelocation: NextRelocation::At(at)).
    bool Find(const unsigned char* bytes, std::uint64_t at, std::uint64_t low, std::uint64_t high,
              ScanKind kind, std::uint64_t rangeStart, std::uint64_t nextRelocation,
              Reference& reference) const;
    // Every reference that the scans take in a whole file in memory, in order.
    void FindAll(const std::vector<ScanRange>& scans, const unsigned char* bytes, std::size_t size,
                 const std::function<void(const Reference&)>& found) const;
    bool InImage(std::uint64_t address) const;
    // Whether Find can take a reference at `at` at all, by a quick look at the opcode bytes before
    // it and the next listed relocation (the same arguments): false skips most positions.
    bool MayTake(const unsigned char* bytes, std::uint64_t at, std::uint64_t low, ScanKind kind,
                 std::uint64_t rangeStart, std::uint64_t nextRelocation) const;

  private:
    bool x64_;
    const std::vector<ImageRegion>& regions_;
    std::uint64_t base_;
    const std::vector<std::uint32_t>* relocations_;
    std::uint64_t lowest_ = 0, highest_ = 0;  // the image's addresses, for a quick test
};

// New code that no copy carries is stored with its branch operands (E8, E9, 0F 80-8F rel32) as
// the absolute addresses they reach, so that the calls of new code to one function are the same
// bytes wherever they are and compress as repeats. A literal run is scanned greedily from its
// first byte, instruction position by instruction position, for an opcode whose operand ends
// inside the run and the same new code range; the opcodes are stored as they are, so that both
// directions find the same branches.
class LiteralBranches {
  public:
    explicit LiteralBranches(const ImageLayout& layout) : layout_(layout) {}
    // patchbuild: a whole literal run at runStart of the new version, relative to absolute.
    void Absolute(std::uint64_t runStart, unsigned char* bytes, std::size_t length) const;
    // The updater: literal runs as the copies consume them, decoded from `literals`, absolute to
    // relative again.
    void BeginRun(std::uint64_t runStart, std::uint64_t length);
    bool Read(SegmentDecoder& literals, unsigned char* out, std::uint32_t length);

  private:
    static constexpr std::uint32_t kLongest = 6;  // a branch instruction's length
    // The length of the branch whose opcode is at `at` (5 or 6), 0 when none is taken there; the
    // bytes from `at` on, `available` of them, and the run's end.
    std::uint32_t BranchAt(const unsigned char* bytes, std::size_t available, std::uint64_t at,
                           std::uint64_t runEnd, std::size_t& range) const;
    // Rewrites the operand of a branch of that length at `at`.
    void Convert(unsigned char* branch, std::uint64_t at, std::uint32_t length,
                 bool toAbsolute) const;

    const ImageLayout& layout_;
    std::uint64_t runEnd_ = 0, delivered_ = 0, scanned_ = 0;
    std::size_t range_ = 0;
    Bytes buffer_;  // decoded bytes from delivered_ on; restored up to scanned_
};

// Rewrites the references in a copy's old bytes as their predicted new values.
class ReferencePredictor {
  public:
    // relocations: the old version's (Relocations::Listed()), kept by the caller.
    ReferencePredictor(const ImageLayout& layout, const CopyMap& copies,
                       const std::vector<std::uint32_t>* relocations);
    // The copy whose old bytes the next calls of Predict give, in order.
    void BeginCopy(std::uint64_t oldStart, std::uint64_t length, std::uint64_t newStart);
    // bytes holds the old version's bytes [offset, offset + length) of the copy, the chunk after
    // the previous one (the first at the copy's start); they become the predicted bytes. old is
    // the old version, read for the few bytes around the chunk that a reference may span. False
    // when it cannot be read.
    bool Predict(ByteSource& old, std::uint64_t offset, unsigned char* bytes, std::uint32_t length);
    // The same chunk once rebuilt (predicted, its differences added): the references predicted
    // in it teach where their targets went.
    void Learn(const unsigned char* rebuilt, std::uint64_t offset, std::uint32_t length);
    // The new address of an old target: through the current copy when it carries the target's
    // bytes; else where an earlier copy's reference to it went (LearnedTargets); else through
    // another copy that carries its bytes; else by the shift of its section.
    bool PredictTarget(std::uint64_t target, std::uint64_t& newTarget) const;

  private:
    struct Write {
        std::uint64_t at;
        std::uint64_t value;
        std::uint32_t width;
        ReferenceForm form;
        std::uint64_t target;  // the old one
    };
    struct Learning {
        Write write;
        std::uint64_t rebuilt = 0;  // its bytes as rebuilt so far
        std::uint32_t seen = 0;
    };
    // The reference whose operand starts at `at` (bytes: at[-2] to at[7], those inside [low, high)
    // valid), its predicted value and width; false when there is none.
    bool Candidate(const unsigned char* bytes, std::uint64_t at, std::uint64_t low,
                   std::uint64_t high, ScanKind kind, std::uint64_t rangeStart,
                   std::uint64_t nextRelocation, Write& write) const;
    bool NewAddressOf(std::uint64_t oldAt, std::uint64_t& newAddress) const;

    const ImageLayout& layout_;
    const CopyMap& copies_;
    ReferenceFinder finder_;
    std::uint64_t copyOld_ = 0, copyEnd_ = 0, copyNew_ = 0;
    std::uint64_t next_ = 0;  // the first operand position the scan may take next
    std::vector<Write> writes_;
    std::vector<Write> pending_;  // predicted bytes past the last chunk
    std::vector<Learning> learning_;
    LearnedTargets learned_;
};

}  // namespace kestrane
