#pragma once
// Links that the system's own file calls do not act on as links, and the folders on the way to a
// name, held while a file is placed through it.
#include <vector>

namespace kestrane {

// True when `name` is a link that the system neither reports as a reparse point nor deletes,
// renames or replaces as itself: those calls would act on what it points to, which may lie outside
// the folder. Under Wine a Unix symbolic link to a file is such a link (DeleteFile removes its
// target, ReplaceFile moves its target away). The POSIX layer always acts on a link itself, so
// there it is never true.
bool IsDisguisedLink(const char* name);

// The folders on the way to a name, held from before a file is created, replaced, renamed or kept
// as a backup through that name until it is done, so that what is placed lands inside the
// installation. On Windows each folder is opened as itself (never through a link) and held open
// without sharing its removal: no other program can move, rename or remove it, nor put a link in
// its place, while it is held. On POSIX every call reaches its folder without following links, so
// holding is checking.
class HeldFolders {
  public:
    HeldFolders() = default;
    ~HeldFolders();
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;
    // False when a folder on the way is missing, a link (or another reparse point) or not a folder.
    bool Hold(const char* name);

  private:
    std::vector<void*> handles_;
};

}  // namespace kestrane
