#pragma once
// Writing differences as zero runs (format/read/zero_run_decoder.h tells the layout).
#include "digest/md5.h"

namespace kestrane {

Bytes ZeroRunsOf(const Bytes& bytes);

}  // namespace kestrane
