#pragma once
// A text that every updater image carries, so that patchbuild attaches archives to updaters only
// (a launcher, a library or any other program given by mistake is refused), and the launcher
// overwrites only a stale copy of the updater, never a product file that has the updater's name.
#include <cstddef>
#include <string>

#define KESTRANE_UPDATER_IMAGE_MARKER "Kestrane updater image; a patch archive may follow."

// The language an updater speaks travels in its image, after this text: kLanguageChoiceLength
// bytes, the choice ("ja", "en" or "auto") padded with NULs. A fresh updater says "ja";
// patchbuild --attach --language rewrites it (the archive's bytes stay as they are).
#define KESTRANE_LANGUAGE_CHOICE_MARKER "Kestrane language choice:"
#define KESTRANE_LANGUAGE_CHOICE_DEFAULT "ja\0\0\0\0\0\0"

namespace kestrane {

constexpr std::size_t kLanguageChoiceLength = 8;

// Looks for the marker in bytes fed a piece at a time (it may straddle two pieces). The programs
// that look for it do not carry it themselves: the marker is built at run time from a reversed
// copy.
class UpdaterMarkerScan {
  public:
    UpdaterMarkerScan();
    void Feed(const unsigned char* data, std::size_t size);
    bool found() const { return found_; }

  private:
    std::string marker_;
    std::string tail_;  // the last bytes fed, in case the marker starts there
    bool found_ = false;
};

}  // namespace kestrane
