#pragma once
// The launcher's resources on a system without resources in the image (POSIX): the folder dialog
// of patcher.rc, handed to the dialog call as the program's instance.
#include "platform/dialog_template.h"

namespace kestrane {

const ProgramResources& LauncherResources();

}  // namespace kestrane
