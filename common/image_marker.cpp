/*
 * Finds the updater marker in bytes fed a piece at a time. The constructor rebuilds the marker by
 * reading a reversed compile-time copy backwards. Feed keeps the last marker-length-minus-one
 * bytes between calls, so a match that straddles two pieces is still seen. Once the marker is
 * found, later calls do nothing.
 */
#include "common/image_marker.h"

#include <algorithm>
#include <array>

namespace kestrane {
namespace {

constexpr std::size_t kMarkerLength = sizeof(KESTRANE_UPDATER_IMAGE_MARKER) - 1;

constexpr std::array<char, kMarkerLength> ReversedMarker() {
    std::array<char, kMarkerLength> reversed{};
    for (std::size_t i = 0; i < kMarkerLength; ++i)
        reversed[i] = KESTRANE_UPDATER_IMAGE_MARKER[kMarkerLength - 1 - i];
    return reversed;
}

}  // namespace

UpdaterMarkerScan::UpdaterMarkerScan() {
    static constexpr std::array<char, kMarkerLength> kReversed = ReversedMarker();
    marker_.assign(kReversed.rbegin(), kReversed.rend());
}

void UpdaterMarkerScan::Feed(const unsigned char* data, std::size_t size) {
    if (found_ || size == 0) return;
    // The marker may start in the tail of the previous piece.
    std::string window = tail_;
    // With L-1 tail bytes and L-1 head bytes, any occurrence that starts in the tail ends inside
    // the head. Searching the new data by itself covers every other occurrence.
    const std::size_t head = std::min(size, kMarkerLength - 1);
    window.append(reinterpret_cast<const char*>(data), head);
    if (window.find(marker_) != std::string::npos ||
        std::search(data, data + size, marker_.begin(), marker_.end()) != data + size) {
        found_ = true;
        return;
    }
    if (size >= kMarkerLength - 1) {
        tail_.assign(reinterpret_cast<const char*>(data + size - (kMarkerLength - 1)),
                     kMarkerLength - 1);
    } else {
        tail_.append(reinterpret_cast<const char*>(data), size);
        if (tail_.size() > kMarkerLength - 1) tail_.erase(0, tail_.size() - (kMarkerLength - 1));
    }
}

}  // namespace kestrane
