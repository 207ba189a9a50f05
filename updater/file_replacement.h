#pragma once
// Replacing a file of the installation: the scratch file every step writes first, the links it
// never follows, the swap that keeps the previous version as the backup, and what may stop a
// replacement (probed before the first change, and met by a step).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "format/read/archive_reader.h"
#include "platform/win32.h"
#include "digest/file_io.h"
#include "updater/folder_view.h"
#include "updater/reason.h"

namespace kestrane {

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
// No link on the way to the file, and the file itself no link that the system would follow when
// it replaces the name.
bool ReachedWithoutLinks(const char* name, Reason& reason);
// The installation folder as the file system has it, for the plan of a run. It writes nothing but
// the scratch file, made and removed, in the folder and in each folder a step writes into (a
// file of that name left by a run that crashed is removed first, as the scratch file's is).
class FolderOnDisk : public FolderView {
  public:
    bool ScratchVolume(DWORD& volume) override;
    std::optional<Reason> WhyNotReplaceable(const char* name) override;
    std::optional<Reason> WhyNotCreatable(const char* name) override;
    std::optional<Reason> WhyBackupNotReplaceable(const char* backup, std::uint64_t& size) override;
    bool OnVolume(const char* name, DWORD volume) override;
    std::optional<Reason> WhyFolderNotWritable(const char* name) override;
    bool FreeSpace(std::uint64_t& bytes) override;

  private:
    // Each folder is probed once: folded name -> why it takes no new file, or nothing.
    std::unordered_map<std::string, std::optional<Reason>> folders_;
};

}  // namespace kestrane
