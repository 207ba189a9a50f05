#pragma once
// Replacing a file of the installation: the scratch file every step writes first, the links it
// never follows, the swap that keeps the previous version as the backup, and what may stop a
// replacement (probed before the first change, and met by a step).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "format/archive_reader.h"
#include "platform/win32.h"
#include "digest/file_io.h"

namespace kestrane {

// Why a step or the check before the first change failed, in words that tell the user what to fix.
enum class Reason {
    kDiskFull,
    kAccessDenied,
    kInUse,
    kNotReplaced,
    kOutputDiffers,
    kChangedMeanwhile,
    kFolderIsLink,
    kFileIsLink,
    kBackupName,
    kBackupIsProductFile,
    kOther,
};

// The reason the last failed call gives.
Reason ReasonFromLastError();

// The scratch file is always a new file of our own: whatever has its name (a file, or a link
// planted to make us write elsewhere) goes first, and the creation neither replaces nor follows.
HANDLE CreateScratchFile();
// Closes (when given) and removes the scratch file, unless its name is a link the system follows.
void DiscardScratch(HANDLE scratch);
// True while the scratch file's name still stands for the file that this run wrote.
bool ScratchIsOurs(const FileIdentity& written);

// What the run knows of the backups a swap may replace.
class BackupRules {
  public:
    virtual ~BackupRules() = default;
    // True when `backup` is another file of the product than `target`, or holds the only copy of
    // a version: no swap may replace it.
    virtual bool Protected(const char* backup, const TargetFile& target) = 0;
    // The backup now holds the only copy of a version.
    virtual void KeepOnlyCopy(const char* backup) = 0;
};

// Puts the finished scratch file in the target's place and keeps the previous version as the
// backup, so that the target's name holds a complete version at every instant.
bool SwapIntoPlace(BackupRules& rules, const TargetFile& target, Reason& reason);

// Moves the finished scratch file to the name of a target that does not exist yet. Nothing that has
// the name meanwhile is replaced.
bool PlaceNewFile(const TargetFile& target, Reason& reason);
// Removes the target by renaming it to its backup name, so that the removed version stays
// recoverable as every replaced version does.
bool MoveToBackup(BackupRules& rules, const TargetFile& target, Reason& reason);
// Makes the folders on the way to `name` that do not exist, inside the working folder: every
// folder on the way must be a real folder, never a link.
bool MakeFoldersOnTheWay(const char* name, Reason& reason);
// Whether a file of that name can be made: no link on the way, and its deepest existing folder
// takes a new file.
bool CanBeCreated(const char* name, class FolderProbe& folders, Reason& reason);

// No link on the way to the file, and the file itself no link that the system would follow when
// it replaces the name.
bool ReachedWithoutLinks(const char* name, Reason& reason);
// Whether the file can be replaced: no link on the way, and it opens for writing with no sharing.
bool CanBeReplaced(const char* name, Reason& reason);
// What stands at the backup's name must be a file that may be replaced, or nothing.
bool BackupCanBeReplaced(const char* backup, std::uint64_t& size, Reason& reason);
// The volume that the scratch file is made on (made and removed once).
bool ScratchVolume(DWORD& volume);
// Whether the file lies on that volume (true when it cannot be opened: another check says why).
bool OnVolume(const char* name, DWORD volume);

// Whether a file can be made in the folder of `name` (a folder other than the installation's,
// whose scratch file shows that): the swap renames the new version into it and the previous
// version to its backup there. Probed once per folder with a file made and removed at once; a
// file of that name already there leaves the question open (true).
class FolderProbe {
  public:
    bool Writable(const char* name, Reason& reason);

  private:
    static bool Probe(const char* folder);
    std::unordered_map<std::string, std::optional<Reason>> results_;  // none: writable
};

}  // namespace kestrane
