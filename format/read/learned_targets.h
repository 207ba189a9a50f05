#pragma once
#include <cstdint>
#include <vector>

namespace kestrane {

// Where old targets went, learned from references already rebuilt: a call to a function that no
// copy carries (it changed) is predicted from an earlier reference to it whose rebuilt value says
// where the function is now. A direct-mapped table of fixed size; what a copy teaches is used from
// the next copy on, so that the updater's chunks and patchbuild's whole copies learn the same.
class LearnedTargets {
  public:
    static constexpr int kSlotBits = 17;
    static constexpr std::uint32_t kSlots = 1u << kSlotBits;  // 1 MiB
    static constexpr std::uint32_t kMostPerCopy = 4096;
    // Targets are kept as offsets from the images' lowest addresses.
    LearnedTargets(std::uint64_t oldLowest, std::uint64_t newLowest)
        : oldLowest_(oldLowest), newLowest_(newLowest) {}
    bool Find(std::uint64_t oldTarget, std::uint64_t& newTarget) const;
    // The first kMostPerCopy of a copy are kept, for the next copies.
    void Stage(std::uint64_t oldTarget, std::uint64_t newTarget);
    void Commit();

  private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    static std::uint32_t SlotOf(std::uint32_t oldOffset) {
        return (oldOffset * 0x9E3779B1u) >> (32 - kSlotBits);
    }
    std::uint64_t oldLowest_, newLowest_;
    std::vector<std::uint64_t> slots_;  // old offset in the high half, new in the low; or kEmpty
    std::vector<std::uint64_t> staged_;
};

}  // namespace kestrane
