#include "format/read/learned_targets.h"

namespace kestrane {
namespace {

constexpr std::uint64_t k32Bits = std::uint64_t{1} << 32;

}  // namespace

bool LearnedTargets::Find(std::uint64_t oldTarget, std::uint64_t& newTarget) const {
    if (slots_.empty() || oldTarget < oldLowest_ || oldTarget - oldLowest_ >= k32Bits) return false;
    const auto offset = static_cast<std::uint32_t>(oldTarget - oldLowest_);
    const std::uint64_t slot = slots_[SlotOf(offset)];
    if (slot == kEmpty || slot >> 32 != offset) return false;
    newTarget = newLowest_ + (slot & 0xFFFFFFFFu);
    return true;
}

void LearnedTargets::Stage(std::uint64_t oldTarget, std::uint64_t newTarget) {
    if (staged_.size() == kMostPerCopy || oldTarget < oldLowest_ ||
        oldTarget - oldLowest_ >= k32Bits || newTarget < newLowest_ ||
        newTarget - newLowest_ >= k32Bits)
        return;
    staged_.push_back((oldTarget - oldLowest_) << 32 | (newTarget - newLowest_));
}

void LearnedTargets::Commit() {
    if (staged_.empty()) return;
    if (slots_.empty()) slots_.assign(kSlots, kEmpty);
    for (const std::uint64_t entry : staged_)
        slots_[SlotOf(static_cast<std::uint32_t>(entry >> 32))] = entry;
    staged_.clear();
}

}  // namespace kestrane
