/*
 * Records where old targets moved as pairs of 32-bit offsets packed into one 64-bit slot. Stage
 * collects the pairs of the current copy, Commit writes them into the table, and Find reads only
 * committed slots, so a pair is visible only after Commit.
 */
#include "format/read/learned_targets.h"

namespace kestrane {
namespace {

// An address as a 32-bit offset from an image's lowest one; false when it has none.
bool OffsetOf(std::uint64_t address, std::uint64_t lowest, std::uint32_t& offset) {
    if (address < lowest || address - lowest > 0xFFFFFFFFu) return false;
    offset = static_cast<std::uint32_t>(address - lowest);
    return true;
}

}  // namespace

bool LearnedTargets::Find(std::uint64_t oldTarget, std::uint64_t& newTarget) const {
    std::uint32_t offset;
    if (slots_.empty() || !OffsetOf(oldTarget, oldLowest_, offset)) return false;
    const std::uint64_t slot = slots_[SlotOf(offset)];
    // Another offset can hash to the same slot, so the stored high half must equal the offset
    // asked for.
    if (slot == kEmpty || slot >> 32 != offset) return false;
    newTarget = newLowest_ + (slot & 0xFFFFFFFFu);
    return true;
}

void LearnedTargets::Stage(std::uint64_t oldTarget, std::uint64_t newTarget) {
    std::uint32_t oldOffset, newOffset;
    if (staged_.size() == kMostPerCopy || !OffsetOf(oldTarget, oldLowest_, oldOffset) ||
        !OffsetOf(newTarget, newLowest_, newOffset))
        return;
    staged_.push_back(std::uint64_t{oldOffset} << 32 | newOffset);
}

void LearnedTargets::Commit() {
    if (staged_.empty()) return;
    // A later entry that hashes to an occupied slot overwrites it.
    if (slots_.empty()) slots_.assign(kSlots, kEmpty);
    for (const std::uint64_t entry : staged_)
        slots_[SlotOf(static_cast<std::uint32_t>(entry >> 32))] = entry;
    staged_.clear();
}

}  // namespace kestrane
