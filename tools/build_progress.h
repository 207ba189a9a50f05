#pragma once
// patchbuild's progress line on a terminal: the step at work of the plan's, the bytes of the
// release done of its total (the steps' new versions, in the share of the work known that is done:
// see ProgressCounter), the time so far and the time left once it can be estimated, and the file
// at work,
// rewritten in place on standard error. Nothing of it when standard error is not a terminal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/progress_counter.h"
#include "platform/win32.h"

namespace kestrane {

class BuildProgress {
  public:
    explicit BuildProgress(const ProgressCounter& work);
    ~BuildProgress();  // erases the line
    BuildProgress(const BuildProgress&) = delete;
    BuildProgress& operator=(const BuildProgress&) = delete;

    // A line of its own (the phase before the steps); empty erases.
    void Show(const std::string& text);
    // The bytes the steps rebuild, in all.
    void SetReleaseBytes(std::uint64_t bytes) { releaseBytes_ = bytes; }
    // Step `index` of `count` begins to be waited for: the line names it.
    void Step(std::size_t index, std::size_t count, const std::string& what);
    // Called while a step is waited for: redraws the figures a few times a second.
    void Tick();
    // Takes the line off the screen until it is next drawn.
    void Erase();

  private:
    void Draw();

    const ProgressCounter& work_;
    bool enabled_;
    bool shown_ = false;
    DWORD started_ = 0;  // when the first step began to be waited for
    DWORD drawn_ = 0;
    std::uint64_t releaseBytes_ = 0;
    std::size_t index_ = 0;
    std::size_t count_ = 0;
    std::string what_;
};

// Prints a line that stays, on standard error: a progress line on the screen is erased first (and
// drawn again when it next changes), so that the screen holds exactly the lines a redirected run
// prints.
void PrintLine(const std::string& utf8);

// The line as shown: at most `columns` columns (a wide character takes two), the end of a longer
// one cut off. Exposed for its test.
std::string FitToColumns(const std::string& utf8, std::size_t columns);

}  // namespace kestrane
