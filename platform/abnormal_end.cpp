/*
 * Keeps two fixed tables of lock-free slots that a signal or exception handler can scan without a
 * lock or an allocation: 4096 mapped byte ranges with their file names, and 8 temporary-file
 * paths. The register functions claim a free slot with a compare-and-exchange and return it as the
 * handle the caller later hands to the matching unregister function. A null handle, returned when
 * a table is full, is accepted by both unregister functions. On the handler side, MappedPathAt
 * names the file behind a faulting address, RemoveTemporaries hands each path to a caller's
 * remover, and SayWhy prints the reason through a caller's writer.
 */
#include "platform/abnormal_end.h"

namespace kestrane::abnormal_end {

// One mapped range; `taken` is the claim flag, and `begin` being non-null is what makes the slot
// visible to MappedPathAt.
class MappingSlot {
  public:
    std::atomic<bool> taken{false};
    std::atomic<const unsigned char*> begin{nullptr};
    std::atomic<std::size_t> size{0};
    std::atomic<const char*> path{nullptr};
};

namespace {

constexpr int kMappingSlots = 4096;
constexpr int kTemporarySlots = 8;
MappingSlot mappingSlots[kMappingSlots];
std::atomic<const void*> temporarySlots[kTemporarySlots];

}  // namespace

MappingSlot* RegisterMapping(const unsigned char* begin, std::size_t size, const char* path) {
    for (MappingSlot& slot : mappingSlots) {
        bool expected = false;
        // Only one thread can flip `taken` from false to true, so two registrations never share a
        // slot.
        if (slot.taken.compare_exchange_strong(expected, true)) {
            slot.path.store(path);
            slot.size.store(size);
            slot.begin.store(begin);  // last: a handler looks at begin first
            return &slot;
        }
    }
    return nullptr;
}

void UnregisterMapping(MappingSlot* slot) {
    if (slot == nullptr) return;
    // Clearing begin first stops MappedPathAt from matching this slot before path goes null;
    // `taken` is released last, so no new registration can reuse the slot while begin is still
    // set. `size` is left stale, but it is never read while begin is null.
    slot->begin.store(nullptr);
    slot->path.store(nullptr);
    slot->taken.store(false);
}

const char* MappedPathAt(const void* address) {
    const auto* byte = static_cast<const unsigned char*>(address);
    for (MappingSlot& slot : mappingSlots) {
        const unsigned char* begin = slot.begin.load();
        // The range is half-open: with begin at 0x1000 and size 0x100, addresses 0x1000 through
        // 0x10FF match and 0x1100 does not.
        if (begin != nullptr && byte >= begin && byte < begin + slot.size.load())
            return slot.path.load();
    }
    return nullptr;
}

std::atomic<const void*>* RegisterTemporary(const void* path) {
    for (std::atomic<const void*>& slot : temporarySlots) {
        const void* expected = nullptr;
        // A slot is free while it holds null, so the exchange stores the path only if no other
        // thread has filled the slot since.
        if (slot.compare_exchange_strong(expected, path)) return &slot;
    }
    return nullptr;
}

void UnregisterTemporary(std::atomic<const void*>* slot) {
    if (slot != nullptr) slot->store(nullptr);
}

void RemoveTemporaries(void (*remove)(const void* path)) {
    for (std::atomic<const void*>& slot : temporarySlots) {
        // Slots are read, not cleared, so a path stays registered after its remover has run.
        if (const void* path = slot.load()) remove(path);
    }
}

void SayWhy(void (*write)(const char* text), bool cutShort, const char* path) {
    // When cutShort is false, path is ignored and only the stop message is written.
    if (!cutShort) {
        write("patchbuild: stopped; no archive written\n");
        return;
    }
    write("patchbuild: '");
    write(path != nullptr ? path : "a file");
    write(
        "' changed while patchbuild read it (another program cut it short); no archive "
        "written\n");
}

}  // namespace kestrane::abnormal_end
