#include "updater/file_replacement.h"

#include "common/compose_path.h"
#include "common/cp932.h"
#include "common/file_names.h"
#include "platform/links.h"

namespace kestrane {

Reason ReasonFromLastError() {
    switch (GetLastError()) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return Reason::kDiskFull;
        case ERROR_ACCESS_DENIED:
            return Reason::kAccessDenied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return Reason::kInUse;
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
            return Reason::kNotReplaced;
        case ERROR_HANDLE_EOF:
            return Reason::kOutputDiffers;  // a source shorter than the delta expects
        default:
            return Reason::kOther;
    }
}

void DiscardScratch(HANDLE scratch) {
    if (scratch != nullptr) CloseHandle(scratch);
    if (!IsDisguisedLink(kScratchFileName)) DeleteFileA(kScratchFileName);
}

// The scratch file is always a new file of our own: whatever has its name (a file, or a link
// planted to make us write elsewhere) goes first, and the creation neither replaces nor follows.
HANDLE CreateScratchFile() {
    // A link that the system would delete the target of stays, and the creation then fails.
    if (!IsDisguisedLink(kScratchFileName)) DeleteFileA(kScratchFileName);
    return CreateFileA(kScratchFileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// True while the scratch file's name still stands for the file that this run wrote.
bool ScratchIsOurs(const FileIdentity& written) {
    HANDLE file = OpenForReading(kScratchFileName);
    if (file == INVALID_HANDLE_VALUE) return false;
    FileIdentity now;
    bool same = IdentityOf(file, now) && now == written;
    CloseHandle(file);
    return same;
}

// Puts the finished scratch file in the target's place and keeps the previous version as the
// backup, so that the target's name holds a complete version at every instant.
bool SwapIntoPlace(BackupRules& rules, const TargetFile& target, Reason& reason) {
    char backup[kPathCapacity];
    const BackupName kind = BackupNameFor(target.name.c_str(), backup);
    if (kind == BackupName::kDoesNotFit) {
        reason = Reason::kBackupName;
        return false;
    }
    // A target that already has the backup's name (config.old) is replaced without a backup:
    // deleting "the backup" would delete the target itself.
    const bool keepBackup = kind == BackupName::kSeparate;
    // Another target of this archive is a file of the product, not a backup to overwrite; nor is
    // a backup that holds the only copy of a version (a swap whose restore failed).
    if (keepBackup && rules.Protected(backup, target)) {
        reason = Reason::kBackupIsProductFile;
        return false;
    }
    // A backup name that is a link is replaced as a name by the swap, never deleted through.
    if (keepBackup && !IsDisguisedLink(backup)) DeleteFileA(backup);
    if (ReplaceFileA(target.name.c_str(), kScratchFileName, keepBackup ? backup : nullptr,
                     REPLACEFILE_WRITE_THROUGH, nullptr, nullptr)) {
        return true;
    }
    const DWORD error = GetLastError();
    // Windows may fail after the target already took the backup name: put it back. Should that
    // fail too, the backup is the only copy of the target's version: nothing of this run may
    // delete or overwrite it.
    if (keepBackup && error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
        !MoveFileA(backup, target.name.c_str())) {
        rules.KeepOnlyCopy(backup);
    }
    SetLastError(error);
    reason = ReasonFromLastError();
    return false;
}

bool PlaceNewFile(const TargetFile& target, Reason& reason) {
    if (MoveFileA(kScratchFileName, target.name.c_str())) return true;
    reason = ReasonFromLastError();
    return false;
}

bool MoveToBackup(BackupRules& rules, const TargetFile& target, Reason& reason) {
    char backup[kPathCapacity];
    // Without a backup name of its own (config.old) the removed version would be lost.
    if (!BackupNameOf(target.name.c_str(), backup)) {
        reason = Reason::kBackupName;
        return false;
    }
    if (rules.Protected(backup, target)) {
        reason = Reason::kBackupIsProductFile;
        return false;
    }
    // Whatever has the backup name goes in the same rename; a link there is replaced as a name,
    // never deleted through (deleting a link that Wine shows as a file deletes what it points to).
    if (MoveFileExA(target.name.c_str(), backup,
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    reason = ReasonFromLastError();
    return false;
}

bool MakeFoldersOnTheWay(const char* name, Reason& reason) {
    return ForEachFolderOnTheWay(name, [&](const std::string& folder) {
        const DWORD attributes = GetFileAttributesA(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (CreateDirectoryA(folder.c_str(), nullptr)) return true;
            reason = ReasonFromLastError();
            return false;
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            reason = Reason::kFolderIsLink;
            return false;
        }
        return true;
    });
}

// No link on the way to the file, and the file itself no link that the system would follow when it
// replaces the name (replacing it would move the file it points to away from where it is).
bool ReachedWithoutLinks(const char* name, Reason& reason) {
    if (!FoldersOnTheWayAreReal(name)) {
        reason = Reason::kFolderIsLink;
        return false;
    }
    if (IsDisguisedLink(name)) {
        reason = Reason::kFileIsLink;
        return false;
    }
    return true;
}

namespace {

// Whether the folder takes a new file: the scratch file's name made there and removed at once. A
// file of that name already there proves nothing (a run that crashed while probing left it): it
// goes as a stale scratch file does, and the probe is made again.
std::optional<Reason> ProbeFolder(const char* folder) {
    char probe[kPathCapacity];
    if (!ComposePath(probe, folder, nullptr, nullptr, kScratchFileName, "")) return Reason::kOther;
    for (int attempt = 0;; ++attempt) {
        HANDLE file = CreateFileA(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            DeleteFileA(probe);
            return std::nullopt;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return ReasonFromLastError();
        // A link the system would delete the target of stays; so does a folder of that name.
        if (attempt > 0 || IsDisguisedLink(probe)) return Reason::kNotReplaced;
        if (!DeleteFileA(probe)) return ReasonFromLastError();
    }
}

}  // namespace

// The volume that the scratch file is made on: every replaced file must be on it, since a swap is
// a rename. Made and removed as every step makes and removes it.
bool FolderOnDisk::ScratchVolume(DWORD& volume) {
    HANDLE scratch = CreateScratchFile();
    if (scratch == INVALID_HANDLE_VALUE) return false;
    FileIdentity identity;
    const bool known = IdentityOf(scratch, identity);
    DiscardScratch(scratch);
    volume = identity.volume;
    return known;
}

// No link on the way, and the file opens for writing with no sharing (not read-only, not held open
// by anyone). A link as the target itself is replaced as a name where the system acts on links as
// themselves, never written through; elsewhere it is refused.
std::optional<Reason> FolderOnDisk::WhyNotReplaceable(const char* name) {
    Reason reason;
    if (!ReachedWithoutLinks(name, reason)) return reason;
    DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return std::nullopt;
    // Asked of the attribute, not only of the open below: under Wine a process running as root
    // opens a read-only file for writing.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return Reason::kAccessDenied;
    HANDLE file =
        CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ReasonFromLastError();
    CloseHandle(file);
    return std::nullopt;
}

// No link on the way, and the deepest folder that exists takes the new file or the folders under
// it.
std::optional<Reason> FolderOnDisk::WhyNotCreatable(const char* name) {
    if (!FoldersOnTheWayAreReal(name)) return Reason::kFolderIsLink;
    std::string deepest;
    ForEachFolderOnTheWay(name, [&](const std::string& folder) {
        if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
        deepest = folder;
        return true;
    });
    return WhyFolderNotWritable(deepest.empty() ? "x" : (deepest + "\\x").c_str());
}

// What stands at the backup's name must be a file that may be replaced (not a folder, not
// read-only), or nothing; a link there is replaced as a name.
std::optional<Reason> FolderOnDisk::WhyBackupNotReplaceable(const char* backup,
                                                            std::uint64_t& size) {
    size = 0;
    const DWORD attributes = GetFileAttributesA(backup);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return std::nullopt;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Reason::kNotReplaced;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return Reason::kAccessDenied;
    FileStamp stamp;
    if (StampOf(backup, stamp)) size = stamp.size;
    return std::nullopt;
}

bool FolderOnDisk::OnVolume(const char* name, DWORD volume) {
    HANDLE file = OpenForReading(name);
    if (file == INVALID_HANDLE_VALUE) return true;  // the open before it said what is wrong
    FileIdentity identity;
    const bool same = IdentityOf(file, identity) && identity.volume == volume;
    CloseHandle(file);
    return same;
}

std::optional<Reason> FolderOnDisk::WhyFolderNotWritable(const char* name) {
    char folder[kPathCapacity];
    // The installation's own folder is proven by the scratch file.
    if (!ComposePath(folder, name, nullptr, nullptr, "", "") || folder[0] == '\0')
        return std::nullopt;
    auto [known, first] = folders_.emplace(FileNameKey(folder), std::nullopt);
    if (first) known->second = ProbeFolder(folder);
    return known->second;
}

bool FolderOnDisk::FreeSpace(std::uint64_t& bytes) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(nullptr, &available, nullptr, nullptr)) return false;
    bytes = available.QuadPart;
    return true;
}

}  // namespace kestrane
