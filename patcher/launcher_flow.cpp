#include "patcher/launcher_flow.h"

#include <cstdarg>
#include <cstring>

#include "common/compose_path.h"
#include "common/cp932.h"
#include "common/image_marker.h"
#include "common/player_texts.h"
#include "patcher/argument_reader.h"
#include "patcher/dialog_ids.h"
#include "patcher/folder_dialog.h"
#include "patcher/launcher_settings.h"
#include "patcher/launcher_state.h"
#include "platform/display_language.h"
#include "platform/shell.h"

namespace kestrane {
namespace {

constexpr DWORD kPollMilliseconds = 1000;

const char* ErrorCaption() {
    return TextOf(PlayerText::kLauncherErrorCaption);
}

}  // namespace

void DebugTrace(const char* format, ...) {
    static char line[1024];
    va_list args;
    va_start(args, format);
    wvsprintfA(line, format, args);
    va_end(args);
    OutputDebugStringA(line);
}

bool FindOwnFolder(const char* commandLine, char* ownFolder) {
    ArgumentReader reader(commandLine);
    const char* first = reader.Next();
    bool found = false;
    // A cut path would name another folder.
    if (first != nullptr && !reader.TokenWasCut()) {
        char path[kPathCapacity];
        DWORD length = GetFullPathNameA(first, sizeof path, path, nullptr);
        found = length > 0 && length < sizeof path &&
                ComposePath(ownFolder, path, nullptr, nullptr, "", "");
    }
    // Later tokens are ignored, but a response file they name must still exist.
    while (reader.Next() != nullptr) {
    }
    return found;
}

bool ProposeInstallFolder() {
    LauncherSettings& settings = launcher.settings;
    launcher.proposedFolder[0] = '\0';
    HKEY key = nullptr;
    const char* question = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, settings.registryKey, 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        question = TextOf(PlayerText::kNotInstalledQuestion);
    } else {
        DWORD type = 0;
        DWORD size = kProposedFolderLimit;
        if (RegQueryValueExA(key, settings.registryName, nullptr, &type,
                             reinterpret_cast<BYTE*>(launcher.proposedFolder),
                             &size) != ERROR_SUCCESS) {
            question = TextOf(PlayerText::kNoInstallInformationQuestion);
        } else {
            // Binary data need not end with a NUL; size is at most 511, so one fits after it.
            launcher.proposedFolder[size] = '\0';
        }
        RegCloseKey(key);
    }
    if (question != nullptr) {
        if (MessageBoxA(nullptr, question, ErrorCaption(), MB_YESNO | MB_ICONQUESTION) == IDNO) {
            return false;
        }
        CopyCp932Text(launcher.proposedFolder, sizeof launcher.proposedFolder,
                      settings.defaultFolder);
    }
    return true;
}

bool AppendFileName(char* path, const char* folder, const char* name) {
    std::size_t folderLength = std::strlen(folder);
    bool needsBackslash = !EndsWithBackslash(folder);
    std::size_t total = folderLength + (needsBackslash ? 1 : 0) + std::strlen(name);
    if (total >= kPathCapacity) return false;
    std::memcpy(path, folder, folderLength);
    if (needsBackslash) path[folderLength++] = '\\';
    std::strcpy(path + folderLength, name);
    return true;
}

// What may stand at the updater's destination: nothing, or a copy of the updater that an
// interrupted run left (it carries the updater's marker). Any other file of that name belongs to
// the product and is never overwritten, run or deleted.
bool DestinationIsFree(const char* destination) {
    if (GetFileAttributesA(destination) == INVALID_FILE_ATTRIBUTES) return true;
    HANDLE file = CreateFileA(destination, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    UpdaterMarkerScan scan;
    static unsigned char buffer[0x10000];
    DWORD got = 0;
    while (!scan.found() && ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        scan.Feed(buffer, got);
    CloseHandle(file);
    return scan.found();
}

bool CopyUpdaterToChosenFolder(HINSTANCE instance, char* destination) {
    for (;;) {
        if (DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_FOLDER_DIALOG), nullptr,
                            FolderDialogProc, 0) != 1) {
            return false;
        }
        char source[kPathCapacity];
        // A path that does not fit its buffer is a folder the updater cannot be copied into.
        // A folder that is no full path (an empty box, a bare name, a drive without its root)
        // would be resolved against the launcher's current folder or drive: an updater run there
        // as administrator would update whatever it finds.
        if (IsFullPathName(launcher.proposedFolder) &&
            AppendFileName(source, launcher.ownFolder, launcher.settings.updaterName) &&
            AppendFileName(destination, launcher.proposedFolder, launcher.settings.updaterName) &&
            DestinationIsFree(destination) && CopyFileA(source, destination, FALSE)) {
            return true;
        }
        MessageBoxA(nullptr, TextOf(PlayerText::kCannotCopyBox), ErrorCaption(), MB_OK);
        std::strcpy(launcher.proposedFolder, launcher.savedProposal);
    }
}

int RunAndWait(const char* path) {
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    std::memset(&startup, 0, sizeof startup);
    std::memset(&process, 0, sizeof process);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    // The quotes make the whole path, blanks included, the child's first token.
    char commandLine[kPathCapacity + 2];
    std::strcpy(commandLine, "\"");
    std::strcat(commandLine, path);
    std::strcat(commandLine, "\"");
    CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                   &process);
    if (process.hProcess == nullptr) return kUpdaterNotStarted;
    DWORD exitCode = STILL_ACTIVE;
    while (exitCode == STILL_ACTIVE) {
        WaitForSingleObject(process.hProcess, kPollMilliseconds);
        if (!GetExitCodeProcess(process.hProcess, &exitCode)) break;
    }
    DebugTrace("ExitCode=%d\n", static_cast<int>(exitCode));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The updater ends with 0 or 1 only; anything else was done to it.
    if (exitCode == 0) return kUpdated;
    if (exitCode == 1) return kUpdateFailed;
    return kUpdaterEndedOutside;
}

int RunLauncher(HINSTANCE instance) {
    char ownFolder[kPathCapacity];
    if (!FindOwnFolder(GetCommandLineA(), ownFolder)) {
        MessageBoxA(nullptr, TextOf(PlayerText::kSettingsNotFoundBox), ErrorCaption(), MB_OK);
        return 1;
    }
    SetCurrentDirectoryA(ownFolder);
    std::strcpy(launcher.ownFolder, ownFolder);
    if (LoadLauncherSettings("patcher.ini") == 0) {
        MessageBoxA(nullptr, TextOf(PlayerText::kSettingsNotFoundBox), ErrorCaption(), MB_OK);
        return 1;
    }
    SpeakLanguage(LanguageOfChoice(launcher.settings.language, DisplayLanguageIsJapanese));
    if (!ProposeInstallFolder()) return 1;
    std::strcpy(launcher.savedProposal, launcher.proposedFolder);
    char destination[kPathCapacity];
    if (!CopyUpdaterToChosenFolder(instance, destination)) return 0;
    const int result = RunAndWait(destination);
    DeleteFileA(destination);
    return result;
}

}  // namespace kestrane
