/*
 * Generates a deterministic x86 program image, as PE32, PE32+ or ELF64, from a ProgramShape. Each
 * function's instructions come from Body, seeded only by the shape's seed and the function's
 * identity, so two shapes that differ by a release's changes give the same bodies at shifted
 * addresses. SyntheticImage first lays out the functions to fix every start address. From the code
 * length it derives where the data, exception and relocation tables go, then writes them into a
 * growing byte vector. Last, it fills the headers into the zeroed space kept before the code.
 */
#include "tests/support/synthetic_image.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace kestrane::test {
namespace {

// Number of original globals; each takes 8 bytes in the data section, after any added ones.
constexpr unsigned kGlobals = 64;
constexpr std::uint32_t kCodeAt = 0x1000;  // the code section's address from the base
constexpr std::uint32_t kPage = 0x1000;

// Writes the low width bytes of value little-endian at offset at, growing the buffer with zeros
// first if it is too short.
void Put(Bytes& bytes, std::size_t at, std::uint64_t value, int width) {
    if (bytes.size() < at + width) bytes.resize(at + width);
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Rounds value up to a multiple of to, which must be nonzero: Align(0x1234, 0x1000) is 0x2000, and
// an aligned value stays as it is.
std::uint32_t Align(std::uint32_t value, std::uint32_t to) {
    return (value + to - 1) / to * to;
}

// One function's instructions, the same in every release: filler bytes of common opcodes, with a
// reference every few bytes (a call, a conditional jump inside the function, a load of a global).
struct Instruction {
    // Calls take 5 bytes, jumps and global loads 6, and filler its fillerLength of 1 to 6.
    enum Kind { kFiller, kCall, kJump, kGlobal } kind;
    unsigned char filler[6];
    unsigned fillerLength;
    unsigned target;  // callee, offset in the function, or global
};

// The generator depends only on seed and id, so a function draws the same sequence in every image
// with that seed. A grown function keeps drawing for 40 more bytes, and its jump targets, taken
// modulo the longer length, can differ.
std::vector<Instruction> Body(unsigned id, unsigned seed, bool grown, unsigned functions) {
    std::mt19937 random(seed * 7919 + id);
    static const unsigned char kFiller[] = {0x48, 0x89, 0x8B, 0x83, 0xC4, 0x24, 0x5D, 0x31,
                                            0xC0, 0x74, 0x75, 0x10, 0x20, 0x4C, 0x8D, 0x45};
    std::vector<Instruction> body;
    // The planned length is 40 to 199 bytes, plus 40 when grown. The loop stops at the first
    // instruction that reaches it, so a body can overshoot by up to 5 bytes.
    const unsigned length = 40 + random() % 160 + (grown ? 40 : 0);
    unsigned size = 0;
    while (size < length) {
        Instruction instruction{};
        switch (random() % 4) {
            case 0:
                instruction.kind = Instruction::kCall;
                // Callees are drawn from the original identities only, so nothing calls the
                // inserted function.
                instruction.target = random() % functions;
                size += 5;
                break;
            case 1:
                instruction.kind = Instruction::kJump;
                instruction.target = random() % length;
                size += 6;
                break;
            case 2:
                instruction.kind = Instruction::kGlobal;
                instruction.target = random() % kGlobals;
                size += 6;
                break;
            default:
                instruction.kind = Instruction::kFiller;
                instruction.fillerLength = 1 + random() % 6;
                for (unsigned i = 0; i < instruction.fillerLength; ++i)
                    instruction.filler[i] = kFiller[random() % sizeof kFiller];
                size += instruction.fillerLength;
        }
        body.push_back(instruction);
    }
    return body;
}

// Sums the encoded sizes with the same byte counts Body used while generating.
unsigned SizeOf(const std::vector<Instruction>& body) {
    unsigned size = 0;
    for (const Instruction& i : body)
        size += i.kind == Instruction::kFiller ? i.fillerLength
                : i.kind == Instruction::kCall ? 5
                                               : 6;
    return size;
}

}  // namespace

Bytes SyntheticImage(const ProgramShape& shape) {
    // ELF64 is the only non-PE kind and PE32 the only 32-bit one; wide selects 8-byte pointers and
    // RIP-relative loads.
    const bool pe = shape.kind != ImageKind::kElf64;
    const bool wide = shape.kind != ImageKind::kPe32;
    const std::uint64_t base = shape.base != 0                      ? shape.base
                               : shape.kind == ImageKind::kPe32     ? 0x400000
                               : shape.kind == ImageKind::kPe32Plus ? 0x140000000
                                                                    : 0x400000;
    // Functions in layout order, by identity: the inserted one has a new identity.
    std::vector<unsigned> order;
    // The inserted function gets identity functions and goes just before insertedAt. With the
    // default ~0u, or any value not below functions, nothing is inserted.
    for (unsigned i = 0; i < shape.functions; ++i) {
        if (i == shape.insertedAt) order.push_back(shape.functions);
        order.push_back(i);
    }
    std::vector<std::vector<Instruction>> bodies;
    // Indexed by identity, with one extra slot for the inserted function.
    std::vector<std::uint32_t> start(shape.functions + 1), length(shape.functions + 1);
    std::uint32_t codeLength = 0;
    for (unsigned id : order) {
        bodies.push_back(Body(id, shape.seed, id == shape.grown, shape.functions));
        start[id] = codeLength;
        length[id] = SizeOf(bodies.back());
        // Each function starts on a 16-byte boundary: a 37-byte function at 0 puts the next one at
        // 48.
        codeLength = Align(codeLength + length[id], 16);
    }
    // PE keeps raw data on 0x200 boundaries with the code at file offset 0x400, after room for the
    // headers; ELF uses a page for both.
    const std::uint32_t fileAlign = pe ? 0x200 : kPage;
    const std::uint32_t codeFile = pe ? 0x400 : kPage;
    // In memory the data follows the code's pages, pushed further by sectionGap; in the file it
    // follows the code padded to the file alignment.
    const std::uint32_t dataAt = Align(kCodeAt + codeLength, kPage) + shape.sectionGap;
    const std::uint32_t dataFile = codeFile + Align(codeLength, fileAlign);
    const std::uint32_t pointer = wide ? 8 : 4;
    // Added globals take the first slots, so every original global moves up by 8 bytes per added
    // one.
    auto global = [&](unsigned g) { return dataAt + 8 * (shape.globalsAdded + g); };
    const std::uint32_t tableAt = global(kGlobals);
    // With no added globals, 300 functions and 4-byte pointers, this is 64 * 8 + 4 * 300 = 1712
    // bytes.
    const std::uint32_t dataLength = tableAt - dataAt + pointer * shape.functions;
    const std::uint32_t exceptionsAt = Align(dataAt + dataLength, kPage);
    const std::uint32_t exceptionsFile = dataFile + Align(dataLength, fileAlign);
    // One 12-byte entry per laid-out function, the inserted one included.
    const std::uint32_t exceptionsLength = 12 * static_cast<std::uint32_t>(order.size());
    const bool exceptions = shape.kind == ImageKind::kPe32Plus;

    // The first codeFile bytes stay zero until the headers are written over them at the end.
    Bytes image(codeFile, 0);
    std::vector<std::uint32_t> absolute;  // addresses (from the base) of absolute addresses
    // The code.
    for (std::size_t f = 0; f < order.size(); ++f) {
        // bodies is in layout order, so bodies[f] belongs to order[f].
        std::size_t at = codeFile + start[order[f]];
        const std::uint32_t functionAddress = kCodeAt + start[order[f]];
        for (const Instruction& i : bodies[f]) {
            // Address just past this instruction, which the relative displacements count from;
            // filler does not use it.
            const std::uint32_t next = kCodeAt + static_cast<std::uint32_t>(at - codeFile) +
                                       (i.kind == Instruction::kCall ? 5 : 6);
            switch (i.kind) {
                case Instruction::kFiller:
                    if (image.size() < at + i.fillerLength) image.resize(at + i.fillerLength);
                    std::memcpy(&image[at], i.filler, i.fillerLength);
                    at += i.fillerLength;
                    break;
                case Instruction::kCall:
                    Put(image, at, 0xE8, 1);
                    // The subtraction is done in 32-bit unsigned arithmetic, so a backward target
                    // wraps to its two's complement displacement.
                    Put(image, at + 1, kCodeAt + start[i.target] - next, 4);
                    at += 5;
                    break;
                case Instruction::kJump:
                    Put(image, at, 0x840F, 2);
                    Put(image, at + 2, functionAddress + i.target % length[order[f]] - next, 4);
                    at += 6;
                    break;
                case Instruction::kGlobal:
                    // Only the displacement changes when the data moves, so no relocation is
                    // recorded.
                    if (wide) {  // mov ecx, [rip + disp32]
                        Put(image, at, 0x0D8B, 2);
                        Put(image, at + 2, global(i.target) - next, 4);
                    } else {  // mov ecx, [abs32]
                        Put(image, at, 0x0D8B, 2);
                        Put(image, at + 2, base + global(i.target), 4);
                        // Records the address field's position relative to the base, for the
                        // relocation table.
                        absolute.push_back(kCodeAt + static_cast<std::uint32_t>(at + 2 - codeFile));
                    }
                    at += 6;
                    break;
            }
        }
        // Pads the function with 0xCC to its 16-byte aligned end, which is exactly the next
        // function's start.
        image.resize(codeFile + Align(static_cast<std::uint32_t>(at - codeFile), 16), 0xCC);
    }
    image.resize(dataFile, 0xCC);
    // The data: the globals (numbers, each its own), then a pointer to each function.
    for (unsigned g = 0; g < shape.globalsAdded; ++g) Put(image, dataFile + 8 * g, 5000 + g, 8);
    for (unsigned g = 0; g < kGlobals; ++g)
        Put(image, dataFile + 8 * (shape.globalsAdded + g), 1000 + 3 * g, 8);
    // The table holds each original function's absolute address by identity, and every entry is
    // listed for relocation; the inserted function has no entry.
    for (unsigned id = 0; id < shape.functions; ++id) {
        Put(image, dataFile + (tableAt - dataAt) + pointer * id, base + kCodeAt + start[id],
            static_cast<int>(pointer));
        absolute.push_back(tableAt + pointer * id);
    }
    image.resize(exceptionsFile, 0);
    if (exceptions) {
        for (std::size_t f = 0; f < order.size(); ++f) {
            Put(image, exceptionsFile + 12 * f, kCodeAt + start[order[f]], 4);
            Put(image, exceptionsFile + 12 * f + 4, kCodeAt + start[order[f]] + length[order[f]],
                4);
            // Its unwind information, in the data after the pointers.
            Put(image, exceptionsFile + 12 * f + 8, tableAt + pointer * shape.functions + 8 * f, 4);
        }
        image.resize(exceptionsFile + Align(exceptionsLength, fileAlign), 0);
    }
    // Without an exception table, the image ends at the data's page-aligned end.
    std::uint32_t imageSize = static_cast<std::uint32_t>(
        exceptions ? Align(exceptionsAt + exceptionsLength, kPage) : exceptionsAt);
    // The relocation table: a block per page of entries (type and offset in the page), each block
    // padded to a multiple of four bytes with an entry of type 0.
    const bool relocations = pe && shape.relocations;
    const std::uint32_t relocationsAt = imageSize;
    const auto relocationsFile = static_cast<std::uint32_t>(image.size());
    if (relocations) {
        // Sorting groups the addresses by page, since each block covers one page.
        std::sort(absolute.begin(), absolute.end());
        const unsigned type = wide ? 10 : 3;
        for (std::size_t i = 0; i < absolute.size();) {
            const std::uint32_t page = absolute[i] / kPage * kPage;
            const std::size_t block = image.size();
            Put(image, block, page, 4);
            std::size_t at = block + 8;
            // Each entry keeps the type in its top 4 bits and the offset within the page in its
            // low 12.
            for (; i < absolute.size() && absolute[i] / kPage * kPage == page; ++i, at += 2)
                Put(image, at, (type << 12) | (absolute[i] - page), 2);
            // Three entries give 8 + 6 = 14 bytes, padded to 16 by one zero entry.
            if ((at - block) % 4 != 0) {
                Put(image, at, 0, 2);
                at += 2;
            }
            // The block size, header included, is known only after its entries are written.
            Put(image, block + 4, at - block, 4);
        }
    }
    const auto relocationsLength = static_cast<std::uint32_t>(image.size()) - relocationsFile;
    if (relocations) {
        image.resize(relocationsFile + Align(relocationsLength, fileAlign), 0);
        // The relocation section is placed at the old image end, and the image grows to cover it.
        imageSize = Align(relocationsAt + relocationsLength, kPage);
    }

    // ELF gets only a file header and two load program headers, in the page kept before the code.
    if (!pe) {
        Put(image, 0, 0x464C457F, 4);  // "\x7FELF"
        image[4] = 2;                  // 64-bit
        image[5] = 1;                  // little-endian
        image[6] = 1;
        Put(image, 16, 2, 2);   // an executable
        Put(image, 18, 62, 2);  // x86-64
        Put(image, 20, 1, 4);
        Put(image, 24, base + kCodeAt, 8);
        Put(image, 32, 64, 8);  // program headers
        // Header size 64, program header entry size 56 and 2 entries, matching the loop below.
        Put(image, 52, 64, 2);
        Put(image, 54, 56, 2);
        Put(image, 56, 2, 2);
        // Each segment gives file offset, address from the base, length and flags; its file and
        // memory sizes are equal.
        const std::uint32_t segments[2][4] = {{codeFile, kCodeAt, codeLength, 5},
                                              {dataFile, dataAt, dataLength, 6}};
        for (int s = 0; s < 2; ++s) {
            const std::size_t at = 64 + 56 * s;
            Put(image, at, 1, 4);
            Put(image, at + 4, segments[s][3], 4);
            Put(image, at + 8, segments[s][0], 8);
            Put(image, at + 16, base + segments[s][1], 8);
            Put(image, at + 24, base + segments[s][1], 8);
            Put(image, at + 32, segments[s][2], 8);
            Put(image, at + 40, segments[s][2], 8);
            Put(image, at + 48, kPage, 8);
        }
        return image;
    }
    constexpr std::uint32_t kHeaderAt = 0x80;
    Put(image, 0, 0x5A4D, 2);  // "MZ"
    Put(image, 0x3C, kHeaderAt, 4);
    Put(image, kHeaderAt, 0x4550, 4);  // "PE\0\0"
    const std::uint32_t optionalSize = wide ? 240 : 224;
    // Code and data always come first, then exceptions and relocations when present, in the same
    // order as the table rows below.
    const unsigned sections = 2 + (exceptions ? 1 : 0) + (relocations ? 1 : 0);
    Put(image, kHeaderAt + 4, wide ? 0x8664 : 0x14C, 2);
    Put(image, kHeaderAt + 6, sections, 2);
    Put(image, kHeaderAt + 20, optionalSize, 2);
    const std::size_t optional = kHeaderAt + 24;
    Put(image, optional, wide ? 0x20B : 0x10B, 2);
    // The image base field has a different offset and width in the two optional header formats.
    Put(image, optional + (wide ? 24 : 28), base, wide ? 8 : 4);
    Put(image, optional + 32, kPage, 4);
    Put(image, optional + 36, fileAlign, 4);
    Put(image, optional + 56, imageSize, 4);
    Put(image, optional + 60, codeFile, 4);
    // The data directories follow the fixed part of the optional header, with their count just
    // before them.
    const std::size_t directories = optional + (wide ? 112 : 96);
    Put(image, directories - 4, 16, 4);
    if (exceptions) {
        Put(image, directories + 8 * 3, exceptionsAt, 4);
        Put(image, directories + 8 * 3 + 4, exceptionsLength, 4);
    }
    if (relocations) {
        Put(image, directories + 8 * 5, relocationsAt, 4);
        Put(image, directories + 8 * 5 + 4, relocationsLength, 4);
    }
    struct Section {
        const char* name;
        std::uint32_t address, length, file, characteristics;
    };
    std::vector<Section> table = {{".text", kCodeAt, codeLength, codeFile, 0x60000020},
                                  {".data", dataAt, dataLength, dataFile, 0xC0000040}};
    if (exceptions)
        table.push_back({".pdata", exceptionsAt, exceptionsLength, exceptionsFile, 0x40000040});
    if (relocations)
        table.push_back({".reloc", relocationsAt, relocationsLength, relocationsFile, 0x42000040});
    for (unsigned s = 0; s < sections; ++s) {
        // Section headers are 40 bytes each, right after the optional header. For PE32 the first
        // is at 0x80 + 24 + 224 = 0x178, and four end at 0x218, before the code at 0x400.
        const std::size_t at = optional + optionalSize + 40 * s;
        // Every name is shorter than the 8-byte field, and the rest of the field is already zero.
        std::memcpy(&image[at], table[s].name, std::strlen(table[s].name));
        Put(image, at + 8, table[s].length, 4);
        Put(image, at + 12, table[s].address, 4);
        // The raw size is the length rounded up to the file alignment, matching the padding
        // written after each section.
        Put(image, at + 16, Align(table[s].length, fileAlign), 4);
        Put(image, at + 20, table[s].file, 4);
        Put(image, at + 36, table[s].characteristics, 4);
    }
    return image;
}

}  // namespace kestrane::test
