#pragma once
// The allocator that the LZMA SDK's coders take, shared by the decoder and patchbuild's encoder:
// the C++ heap, null when memory runs out (the coders then fail with SZ_ERROR_MEM). Include only
// where the SDK's own headers are used: its Types.h defines names such as Byte and True.
extern "C" {
#include "Types.h"
}

namespace kestrane {

ISzAlloc* LzmaAllocator();

}  // namespace kestrane
