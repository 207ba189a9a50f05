#pragma once
// Why a step, or the plan of a run, finds that a file cannot be changed: in words that tell the
// user what to fix.

namespace kestrane {

enum class Reason {
    kDiskFull,
    kAccessDenied,
    kInUse,
    kNotReplaced,
    kOutputDiffers,
    kChangedMeanwhile,
    kFolderIsLink,
    kFileIsLink,
    kBackupName,
    kBackupIsProductFile,
    kOther,
};

// The reason the last failed system call gives.
Reason ReasonFromLastError();

}  // namespace kestrane
