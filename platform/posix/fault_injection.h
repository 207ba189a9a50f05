#pragma once
// Test-only fault injection. Every file-system call of the layer passes one fault point. The
// environment selects one point to break:
//   KESTRANE_FAULT=fail:N   the N-th call (counting from 1) fails as a device error would
//   KESTRANE_FAULT=exit:N   the process ends at once (exit code 99) instead of making the N-th call
//   KESTRANE_FAULT=slow:N   every call first waits N microseconds (a slow disk, for long steps)
// and KESTRANE_IO_COUNT_FILE=path writes the number of calls made, then the number of times a
// folder was read whole to find a name, to that file at process exit.

namespace kestrane::posix {

// Counts one call; true when this call must fail. Ends the process in exit mode.
bool FaultPoint();
// Counts one reading of a whole folder (for the count file only).
void CountFolderRead();

}  // namespace kestrane::posix
