#pragma once
// What Windows makes of a file name, judged alike by the updater, the launcher and patchbuild.
#include <string>
#include <string_view>

namespace kestrane {

// True when a path component names a device that Windows opens in every folder: CON, PRN, AUX,
// NUL, COM1-COM9, LPT1-LPT9, CONIN$ or CONOUT$, in any letter case, with any extension, with
// trailing dots or blanks.
bool IsWindowsDeviceName(std::string_view component);

// True when name is one plain file name in the current folder: not empty, no separator ('\' or
// '/', judged by characters of code page 932), no drive colon, not "." or ".." (as Windows reads
// dots and blanks), and no device.
bool IsPlainFileName(const char* name);

// Calls visit with each component of name, split at either separator (judged by characters), as
// Windows reads it: without trailing dots and blanks, so that "..." and ".. " are "..". Stops and
// returns false as soon as visit does.
bool ForEachComponent(const char* name, bool (*visit)(std::string_view, void*), void* context);
template <typename Visit>
bool ForEachComponent(const char* name, Visit visit) {
    return ForEachComponent(
        name,
        [](std::string_view component, void* context) {
            return (*static_cast<Visit*>(context))(component);
        },
        &visit);
}

// One key for every spelling of a name that Windows finds as the same file: either separator, "."
// components dropped, trailing dots and blanks of each component dropped, and letters folded as
// Windows folds them: ASCII, full-width Latin, Greek, Cyrillic and the Roman numerals of code page
// 932, a double-byte character always as a whole (ア is no capital of ヂ).
std::string FileNameKey(const char* name);

// What replacing or removing the file `name` keeps its previous version under: the backup's name is
// the extension replaced by .old, written to `backup` (kPathCapacity bytes) when it fits.
enum class BackupName {
    kSeparate,       // another name than the file's own
    kTheFileItself,  // config.old: a replacement keeps no backup, a removal could keep nothing
    kDoesNotFit,     // longer than a path may be: cut, it would name another file
};
BackupName BackupNameFor(const char* name, char* backup);
// Whether replacing or removing the file keeps its previous version as a separate backup.
inline bool BackupNameOf(const char* name, char* backup) {
    return BackupNameFor(name, backup) == BackupName::kSeparate;
}

// The same fold for one code page 932 text, character by character.
std::string FoldCp932Case(std::string_view text);

// True when no character of name is one that Windows forbids in a file name: ? * < > | " : or a
// control character. Archives hold no other names, on either build.
bool WindowsAllowsEveryCharacterOf(const char* name);
// True when Windows can hold every component of name as a file or folder name: every character
// allowed, and no component ending in a dot or a blank (Windows would drop them, and name another
// file).
bool WindowsCanHoldName(const char* name);

// True when name starts with a drive letter and its root (C:\Game) or with a UNC share
// (\\server\share): a full path on Windows, whatever the current folder and drive.
bool StartsWithDriveRootOrShare(const char* name);

// True unless name would reach outside the folder it is resolved in: an absolute path, a drive
// letter, a UNC name, a ".." component (also as Windows reads "..." or ".. "), or a device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$) in any component, any case, with any
// extension; and unless it holds a character Windows forbids in a name
// (WindowsAllowsEveryCharacterOf).
bool IsNameInsideFolder(const char* name);

}  // namespace kestrane
