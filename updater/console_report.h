#pragma once
// The update run's lines on the console, in code page 932.
#include <string>

#include "platform/win32.h"
#include "updater/run_report.h"

namespace kestrane {

class ConsoleReport : public RunReport {
  public:
    // verbose: also a line as each step starts (the -v option).
    explicit ConsoleReport(bool verbose);

    void DigestingFile(const char* name) override;
    void FileMissing(const char* name) override;
    void ScratchNotCreated() override;
    void CannotBeReplaced(const char* name, Reason reason) override;
    void DiskTooFull(std::uint64_t bytesNeeded) override;
    void StepStarting() override;
    void UpToDate(const char* name, const char* label) override;
    void WrongVersion(const char* name) override;
    void Updated(const char* name, const char* label) override;
    void StepFailed(const char* name, const char* label, Reason reason) override;
    void UpdateLoops(const char* name) override;
    void FileProgress(std::uint64_t done, std::uint64_t total) override;
    void RunProgress(std::size_t filesDone, std::size_t files, std::uint64_t bytesDone,
                     std::uint64_t bytes) override;
    void RunOver() override;

    // The run's first problem and what the player can do about it, one line in the spoken
    // language; empty when there was none.
    const std::string& FirstProblem() const { return firstProblem_; }

  private:
    // Every line: the progress line goes first, and the line is handed on at once.
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The problem of a file that was not updated, by its reason.
    void NotUpdated(const char* name, Reason reason);
    // Keeps the first problem only.
    void Problem(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool verbose_;
    std::string firstProblem_;
    DWORD workStarted_;    // when the file at work was started (the last line)
    DWORD lastDrawn_ = 0;  // when a progress line was last drawn
    bool titled_ = false;
    DWORD lastTitled_ = 0;
    std::string title_;
};

}  // namespace kestrane
