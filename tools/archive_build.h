#pragma once
// patchbuild's main command: an archive from version folders, oldest first.
#include "digest/work_settings.h"
#include "tools/patchbuild_command.h"

namespace kestrane {

int Build(const Arguments& args, const WorkSettings& settings);

}  // namespace kestrane
