#include "tools/build_progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/publisher_io.h"

namespace kestrane {
namespace {

constexpr DWORD kRedrawMilliseconds = 250;
// No estimate before this: the first seconds say little about the rest.
constexpr DWORD kEstimateAfterMilliseconds = 2000;
// A line as wide as the terminal or wider wraps, and a rewrite in place then leaves its first part
// behind: the line keeps a column free, of the terminal's width or of 80 when it cannot be asked.
std::size_t LineColumns() {
    const std::size_t columns = StandardErrorColumns();
    return columns > 1 ? columns - 1 : 79;
}

// The progress line on the screen, if any.
BuildProgress* shownProgress = nullptr;

// Columns a character of this code point takes on a terminal: two for East Asian wide ones.
std::size_t ColumnsOf(std::uint32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

}  // namespace

std::string FitToColumns(const std::string& utf8, std::size_t columns) {
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (i + length > utf8.size()) break;  // a cut sequence: nothing of it
        std::uint32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        const std::size_t width = ColumnsOf(c);
        if (used + width > columns) break;
        used += width;
        i += length;
    }
    return utf8.substr(0, i);
}

BuildProgress::BuildProgress(const ProgressCounter& work)
    : work_(work), enabled_(StandardErrorIsTerminal()) {}

BuildProgress::~BuildProgress() {
    Erase();
    if (shownProgress == this) shownProgress = nullptr;
}

void BuildProgress::Erase() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

void BuildProgress::Show(const std::string& text) {
    if (!enabled_) return;
    std::fprintf(stderr, "\r\033[K%s", FitToColumns(text, LineColumns()).c_str());
    std::fflush(stderr);
    shown_ = !text.empty();
    shownProgress = this;
}

void PrintLine(const std::string& utf8) {
    if (shownProgress != nullptr) shownProgress->Erase();
    std::fprintf(stderr, "%s\n", utf8.c_str());
    std::fflush(stderr);
}

void BuildProgress::Step(std::size_t index, std::size_t count, const std::string& what) {
    if (!enabled_) return;
    if (index == 0) started_ = GetTickCount();
    index_ = index;
    count_ = count;
    what_ = what;
    Draw();
}

void BuildProgress::Tick() {
    if (enabled_ && GetTickCount() - drawn_ >= kRedrawMilliseconds) Draw();
}

void BuildProgress::Draw() {
    drawn_ = GetTickCount();
    const std::uint64_t done = work_.Done();
    const std::uint64_t total = std::max(work_.Total(), done);
    const double share = total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total);
    const auto bytesDone = static_cast<std::uint64_t>(share * static_cast<double>(releaseBytes_));
    std::string text = "patchbuild: step " + std::to_string(index_ + 1) + "/" +
                       std::to_string(count_) + ", " + Megabytes(bytesDone) + " / " +
                       Megabytes(releaseBytes_) + " MB";
    // The seconds so far change the line at least once a second, also while one long copy or a
    // compressor's block holds the byte count still.
    const DWORD elapsed = drawn_ - started_;
    text += ", " + std::to_string(elapsed / 1000) + " s so far";
    if (done > 0 && elapsed >= kEstimateAfterMilliseconds) {
        const double left = static_cast<double>(elapsed) * static_cast<double>(total - done) /
                            static_cast<double>(done) / 1000.0;
        text += ", about " + std::to_string(static_cast<std::uint64_t>(left) + 1) + " s left";
    }
    Show(text + ": " + what_);
}

}  // namespace kestrane
