#pragma once
// The layer's last error, per thread as on Windows, and the errno values it stands for.
#include "platform/win32.h"

namespace kestrane::posix {

// The Windows error that an errno value stands for.
DWORD ErrorFromErrno(int error);
// Sets the last error and returns FALSE, so that a failing call can end with `return FailWith(..)`.
BOOL FailWith(DWORD error);
// FailWith the error that errno stands for.
BOOL FailWithErrno();

}  // namespace kestrane::posix
