#pragma once
// Program images made to measure, for the tests of predicted references: a code section of
// functions that call one another and load globals, a data section of pointers to the functions,
// (PE32+) an exception table of each function's addresses, and (when asked) a base relocation
// table, laid out as a linker would. A
// release is the same program with changes: a function inserted, one grown, a global added, the
// image base moved; every reference that crosses a change then differs between the two.
#include <cstdint>
#include <vector>

#include "digest/md5.h"

namespace kestrane::test {

enum class ImageKind { kPe32, kPe32Plus, kElf64 };

struct ProgramShape {
    ImageKind kind = ImageKind::kPe32;
    unsigned functions = 300;
    unsigned seed = 1;
    std::uint64_t base = 0;  // 0: the kind's usual one
    // A release's changes.
    unsigned insertedAt = ~0u;     // a new function before this one
    unsigned grown = ~0u;          // this function 40 bytes longer
    unsigned globalsAdded = 0;     // new globals before the others
    std::uint32_t sectionGap = 0;  // more room between the sections in memory
    // PE: a base relocation table listing every absolute address (the pointers, and on PE32 the
    // code's loads of globals), in a section of its own.
    bool relocations = false;
};

Bytes SyntheticImage(const ProgramShape& shape);

}  // namespace kestrane::test
