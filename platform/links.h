#pragma once
// Links that the system's own file calls do not act on as links.

namespace kestrane {

// True when `name` is a link that the system neither reports as a reparse point nor deletes,
// renames or replaces as itself: those calls would act on what it points to, which may lie outside
// the folder. Under Wine a Unix symbolic link to a file is such a link (DeleteFile removes its
// target, ReplaceFile moves its target away). The POSIX layer always acts on a link itself, so
// there it is never true.
bool IsDisguisedLink(const char* name);

}  // namespace kestrane
