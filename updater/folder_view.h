#pragma once
// The installation folder as the plan of a run sees it: the questions the plan asks of files and
// folders, and nothing else. FolderOnDisk (file_replacement.h) asks the file system; tests give a
// folder of their own, including failures only some systems produce.
#include <cstdint>
#include <optional>

#include "platform/win32.h"
#include "updater/reason.h"

namespace kestrane {

class FolderView {
  public:
    virtual ~FolderView() = default;

    // Whether the scratch file every step writes first can be made (it is made and removed), and
    // the volume it lands on: every replaced file must be on that volume, since a swap is a rename.
    virtual bool ScratchVolume(DWORD& volume) = 0;
    // Why the existing file cannot be replaced (a link on the way, read-only, in use), or nothing.
    virtual std::optional<Reason> WhyNotReplaceable(const char* name) = 0;
    // Why a file of that name cannot be made (a link on the way, or the deepest existing folder on
    // the way takes no new file), or nothing.
    virtual std::optional<Reason> WhyNotCreatable(const char* name) = 0;
    // Why what stands at a backup name may not be replaced (a folder, read-only), or nothing;
    // `size` is what it holds now (0 when nothing is there).
    virtual std::optional<Reason> WhyBackupNotReplaceable(const char* backup,
                                                          std::uint64_t& size) = 0;
    // Whether the file lies on that volume.
    virtual bool OnVolume(const char* name, DWORD volume) = 0;
    // Why the folder holding `name` takes no new file (a swap renames into it), or nothing.
    virtual std::optional<Reason> WhyFolderNotWritable(const char* name) = 0;
    // The bytes free on the folder's volume; false when that cannot be asked.
    virtual bool FreeSpace(std::uint64_t& bytes) = 0;
};

}  // namespace kestrane
