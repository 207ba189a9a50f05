#pragma once
// patchbuild --check-launcher-settings FILE: what the launcher will show from a settings file,
// and what of the file it cuts or ignores, before a publisher ships it.
#include "tools/patchbuild_command.h"

namespace kestrane {

int CheckLauncherSettings(const Arguments& args);

}  // namespace kestrane
