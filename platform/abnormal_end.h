#pragma once
// What patchbuild must undo or name when it ends abnormally (a signal, the console closed, a
// mapped file cut short by another program): the temporary files it writes and the files it has
// mapped now. Fixed tables of atomic pointers, so that a signal or exception handler may read
// them without a lock or an allocation. Each system's publisher_io installs the handlers.
#include <atomic>
#include <cstddef>

namespace kestrane::abnormal_end {

class MappingSlot;

// Registers a mapped range and the file's name (UTF-8, alive while registered); null when the
// table is full (a fault there is then reported without the name).
MappingSlot* RegisterMapping(const unsigned char* begin, std::size_t size, const char* path);
void UnregisterMapping(MappingSlot* slot);
// The name of the registered file whose bytes hold address; null when none does.
const char* MappedPathAt(const void* address);

// Registers a temporary file (the system's own path type) to remove on an abnormal end; null
// when the table is full.
std::atomic<const void*>* RegisterTemporary(const void* path);
void UnregisterTemporary(std::atomic<const void*>* slot);
// Calls remove for every registered temporary file.
void RemoveTemporaries(void (*remove)(const void* path));

// Says why patchbuild ends, through write (which must be safe in a handler): a file cut short
// while mapped (its name, or "a file" when null), or a request to stop.
void SayWhy(void (*write)(const char* text), bool cutShort, const char* path);

}  // namespace kestrane::abnormal_end
