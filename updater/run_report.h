#pragma once
// What an update run tells its user, one method per kind of line. The run decides what happened;
// the front end decides how it reads (console_report: the console's code page 932 lines).
#include <cstdint>

#include "updater/file_replacement.h"

namespace kestrane {

class RunReport {
  public:
    virtual ~RunReport() = default;

    // First pass.
    virtual void DigestingFile(const char* name) = 0;
    virtual void FileMissing(const char* name) = 0;
    // The check before the first change.
    virtual void ScratchNotCreated() = 0;
    virtual void CannotBeReplaced(const char* name, Reason reason) = 0;
    virtual void DiskTooFull(std::uint64_t bytesNeeded) = 0;
    // Second pass; label is the comment of the record concerned.
    virtual void StepStarting() = 0;
    virtual void UpToDate(const char* name, const char* label) = 0;
    virtual void WrongVersion(const char* name) = 0;
    virtual void Updated(const char* name, const char* label) = 0;
    virtual void StepFailed(const char* name, const char* label, Reason reason) = 0;
    virtual void UpdateLoops(const char* name) = 0;
};

}  // namespace kestrane
