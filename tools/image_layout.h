#pragma once
// The layout of two versions of a program image, for predicting the references that the copies
// between them carry (format/read/reference_prediction.h): their sections in the file and in
// memory, and where the old one holds code, pointers and tables of image-relative addresses.
#include <cstddef>
#include <optional>

#include "format/read/reference_prediction.h"

namespace kestrane {

// The layout when both versions are images of one kind the prediction knows (PE32 and PE32+ for
// x86 and x64, ELF for x86 and x86-64) whose sections make sense; none otherwise.
std::optional<ImageLayout> ImageLayoutOf(const unsigned char* from, std::size_t fromSize,
                                         const unsigned char* to, std::size_t toSize);

// Where one image holds code, pointers and tables of image-relative addresses, as its headers say;
// none when it is no image the prediction knows.
std::vector<ScanRange> ImageScansOf(const unsigned char* bytes, std::size_t size);

}  // namespace kestrane
