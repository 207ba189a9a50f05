#pragma once
// The update run's lines on the console, in code page 932.
#include "updater/run_report.h"

namespace kestrane {

class ConsoleReport : public RunReport {
  public:
    // verbose: also a line as each step starts (the -v option).
    explicit ConsoleReport(bool verbose) : verbose_(verbose) {}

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

  private:
    bool verbose_;
};

}  // namespace kestrane
