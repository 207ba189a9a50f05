#pragma once
#include <cstddef>

namespace kestrane {

// Capacity of every path buffer in the programs, terminating NUL included.
constexpr std::size_t kPathCapacity = 256;

// Splits path into drive, folder, base name and extension, replaces every part whose argument is
// given (nullptr keeps the path's own part, "" removes it) and writes the rebuilt path into output,
// which holds kPathCapacity bytes and may be the buffer that holds path.
// Returns false when the rebuilt path did not fit and was cut to 255 bytes (never past the buffer,
// never in the middle of a double-byte character); callers that would then name another file must
// refuse to go on.
bool ComposePath(char* output, const char* path, const char* drive, const char* folder,
                 const char* baseName, const char* extension);

}  // namespace kestrane
