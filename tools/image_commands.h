#pragma once
// patchbuild's commands on updater images: attach an archive, detach it, and say what an archive
// (alone or attached) would do to an installation.
#include "tools/patchbuild_command.h"

namespace kestrane {

int Attach(const Arguments& args);
int Detach(const Arguments& args);
int Status(const Arguments& args);

}  // namespace kestrane
