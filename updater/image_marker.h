#pragma once
// A text that every updater image carries, so that patchbuild attaches archives to updaters only
// (a launcher, a library or any other program given by mistake is refused).
#define KESTRANE_UPDATER_IMAGE_MARKER "Kestrane updater image; a patch archive may follow."
