#pragma once
// What an update run tells its user, one method per kind of line. The run decides what happened;
// the front end decides how it reads (console_report: the console's code page 932 lines).
#include <cstddef>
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

    // Long work, as it goes: the bytes done of the file at work (its digest, or a step's output),
    // and of the run (files and bytes of those the first pass and the records say it will do).
    virtual void FileProgress(std::uint64_t done, std::uint64_t total) = 0;
    virtual void RunProgress(std::size_t filesDone, std::size_t files, std::uint64_t bytesDone,
                             std::uint64_t bytes) = 0;
    // The run is over: what the progress display changed is put back.
    virtual void RunOver() = 0;
};

}  // namespace kestrane
