// The programs' A calls over the wide API: code page 932 in, UTF-16 to the system, code page 932
// back. A text that one side cannot represent fails the call; nothing becomes '?'.
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/win32.h"
#include "platform/windows/code_page_932.h"
#include "platform/windows/dialog_font.h"

// The system's own A call, for ASCII text.
#undef OutputDebugStringA

namespace {

constexpr UINT kCodePage932 = 932;

bool Wide(LPCSTR text, std::wstring& wide) {
    return kestrane::windows::Cp932ToWide(text != nullptr ? std::string_view(text) : "", wide);
}

bool Narrow(const wchar_t* wide, std::size_t length, std::string& text) {
    return kestrane::windows::WideToCp932(std::wstring_view(wide, length), text);
}

// A folder or path the system gives: marked and kept where the program keeps native names.
bool NarrowName(const wchar_t* wide, std::size_t length, std::string& text) {
    return kestrane::windows::WideToCp932Name(std::wstring_view(wide, length), text);
}

// A name that cannot be converted is a name that does not exist.
BOOL FailAsMissing() {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

// Copies text with its NUL into a caller's buffer of capacity bytes; the return is what the A call
// would return: the length copied, or the size needed (NUL included) when it does not fit.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD capacity) {
    if (text.size() + 1 > capacity) return static_cast<DWORD>(text.size() + 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    return static_cast<DWORD>(text.size());
}

// The optional wide form of an optional name.
struct OptionalWide {
    std::wstring text;
    bool present = false;
    bool ok = true;
    explicit OptionalWide(LPCSTR name) : present(name != nullptr), ok(Wide(name, text)) {}
    LPCWSTR get() const { return present ? text.c_str() : nullptr; }
};

}  // namespace

HANDLE KestraneCreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                           LPSECURITY_ATTRIBUTES security, DWORD creationDisposition, DWORD flags,
                           HANDLE templateFile) {
    std::wstring name;
    if (!Wide(fileName, name)) {
        FailAsMissing();
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(name.c_str(), desiredAccess, shareMode, security, creationDisposition, flags,
                       templateFile);
}

BOOL KestraneDeleteFileA(LPCSTR fileName) {
    std::wstring name;
    return Wide(fileName, name) ? DeleteFileW(name.c_str()) : FailAsMissing();
}

BOOL KestraneCreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES security) {
    std::wstring name;
    return Wide(pathName, name) ? CreateDirectoryW(name.c_str(), security) : FailAsMissing();
}

BOOL KestraneMoveFileA(LPCSTR existingName, LPCSTR newName) {
    std::wstring from, to;
    return Wide(existingName, from) && Wide(newName, to) ? MoveFileW(from.c_str(), to.c_str())
                                                         : FailAsMissing();
}

BOOL KestraneMoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags) {
    std::wstring from, to;
    return Wide(existingName, from) && Wide(newName, to)
               ? MoveFileExW(from.c_str(), to.c_str(), flags)
               : FailAsMissing();
}

BOOL KestraneCopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists) {
    std::wstring from, to;
    return Wide(existingName, from) && Wide(newName, to)
               ? CopyFileW(from.c_str(), to.c_str(), failIfExists)
               : FailAsMissing();
}

BOOL KestraneReplaceFileA(LPCSTR replacedName, LPCSTR replacementName, LPCSTR backupName,
                          DWORD flags, LPVOID exclude, LPVOID reserved) {
    std::wstring replaced, replacement;
    OptionalWide backup(backupName);
    if (!Wide(replacedName, replaced) || !Wide(replacementName, replacement) || !backup.ok) {
        return FailAsMissing();
    }
    return ReplaceFileW(replaced.c_str(), replacement.c_str(), backup.get(), flags, exclude,
                        reserved);
}

BOOL KestraneSetCurrentDirectoryA(LPCSTR path) {
    std::wstring name;
    return Wide(path, name) ? SetCurrentDirectoryW(name.c_str()) : FailAsMissing();
}

DWORD KestraneGetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
    std::wstring name;
    if (!Wide(fileName, name)) return FailAsMissing();
    const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return 0;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(name.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return 0;
    full.resize(length);
    std::string text;
    if (!NarrowName(full.data(), full.size(), text)) return FailAsMissing();
    const DWORD result = CopyOut(text, buffer, bufferLength);
    if (filePart != nullptr && result < bufferLength) {
        // After the last separator, judged by characters of code page 932.
        LPSTR last = nullptr;
        for (LPSTR p = buffer; *p != '\0'; p = CharNextExA(kCodePage932, p, 0)) {
            if (*p == '\\' || *p == '/') last = p;
        }
        *filePart = last != nullptr && last[1] != '\0' ? last + 1 : nullptr;
    }
    return result;
}

DWORD KestraneGetFileAttributesA(LPCSTR fileName) {
    std::wstring name;
    if (!Wide(fileName, name)) {
        FailAsMissing();
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(name.c_str());
}

BOOL KestraneGetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailable,
                                 PULARGE_INTEGER totalBytes, PULARGE_INTEGER totalFreeBytes) {
    OptionalWide name(directoryName);
    if (!name.ok) return FailAsMissing();
    return GetDiskFreeSpaceExW(name.get(), freeBytesAvailable, totalBytes, totalFreeBytes);
}

int KestraneMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    std::wstring wideText, wideCaption;
    Wide(text, wideText);
    Wide(caption, wideCaption);
    return MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(), type);
}

void KestraneOutputDebugStringA(LPCSTR text) {
    // ASCII text is the same in every ANSI code page, and debuggers show the A call's text.
    bool ascii = true;
    for (LPCSTR p = text; p != nullptr && *p != '\0'; ++p) ascii = ascii && (*p & 0x80) == 0;
    if (ascii) {
        ::OutputDebugStringA(text);
        return;
    }
    std::wstring wide;
    if (Wide(text, wide)) OutputDebugStringW(wide.c_str());
}

namespace {
// The command line as code page 932, made at the first call (the program's start).
std::string commandLine;
bool commandLineRead = false;
}  // namespace

LPSTR KestraneGetCommandLineA() {
    if (!commandLineRead) {
        commandLineRead = true;
        const LPCWSTR wide = GetCommandLineW();
        // A name in it that code page 932 cannot hold names no file that can be opened.
        commandLine = kestrane::windows::WideToCp932Marked(std::wstring_view(wide, wcslen(wide)));
    }
    return commandLine.data();
}

BOOL KestraneCreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                            LPSECURITY_ATTRIBUTES processAttributes,
                            LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                            DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                            LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation) {
    OptionalWide application(applicationName), folder(currentDirectory);
    std::wstring line;
    if (!application.ok || !folder.ok || !Wide(commandLine, line)) return FailAsMissing();
    STARTUPINFOW wideStartup = {};
    wideStartup.cb = sizeof wideStartup;
    if (startupInfo != nullptr) {
        wideStartup.dwFlags = startupInfo->dwFlags;
        wideStartup.wShowWindow = startupInfo->wShowWindow;
    }
    return CreateProcessW(application.get(), line.data(), processAttributes, threadAttributes,
                          inheritHandles, creationFlags, environment, folder.get(), &wideStartup,
                          processInformation);
}

LSTATUS KestraneRegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired,
                              PHKEY result) {
    OptionalWide name(subKey);
    if (!name.ok) return ERROR_FILE_NOT_FOUND;
    return RegOpenKeyExW(key, name.get(), options, desired, result);
}

// Text values come back in code page 932 with their sizes in its bytes; other kinds as they are.
LSTATUS KestraneRegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                 LPBYTE data, LPDWORD dataSize) {
    OptionalWide name(valueName);
    if (!name.ok) return ERROR_FILE_NOT_FOUND;
    DWORD kind = 0, wideSize = 0;
    LSTATUS status = RegQueryValueExW(key, name.get(), reserved, &kind, nullptr, &wideSize);
    if (status != ERROR_SUCCESS) return status;
    std::unique_ptr<BYTE[]> raw(new BYTE[wideSize + sizeof(wchar_t)]());
    status = RegQueryValueExW(key, name.get(), reserved, &kind, raw.get(), &wideSize);
    if (status != ERROR_SUCCESS) return status;
    if (type != nullptr) *type = kind;
    std::string bytes;
    if (kind == REG_SZ || kind == REG_EXPAND_SZ || kind == REG_MULTI_SZ) {
        // The stored size counts the terminating NULs; the code page 932 form does too.
        if (!NarrowName(reinterpret_cast<const wchar_t*>(raw.get()), wideSize / sizeof(wchar_t),
                        bytes)) {
            return ERROR_FILE_NOT_FOUND;
        }
    } else {
        bytes.assign(reinterpret_cast<const char*>(raw.get()), wideSize);
    }
    if (dataSize == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const DWORD capacity = *dataSize;
    *dataSize = static_cast<DWORD>(bytes.size());
    if (data == nullptr) return ERROR_SUCCESS;
    if (bytes.size() > capacity) return ERROR_MORE_DATA;
    bytes.copy(reinterpret_cast<char*>(data), bytes.size());
    return ERROR_SUCCESS;
}

// The dialog's own font where the system has it (every Japanese Windows); elsewhere the shell's
// dialog font, whose linked fonts hold the Japanese glyphs that the substitute for a missing face
// may lack.
INT_PTR KestraneDialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                                DLGPROC procedure, LPARAM initParam) {
    std::wstring name;
    LPCWSTR wideName = MAKEINTRESOURCEW(LOWORD(templateName));
    if (!IS_INTRESOURCE(templateName)) {
        if (!Wide(templateName, name)) return -1;
        wideName = name.c_str();
    }
    if (GetACP() != kCodePage932) {
        HRSRC found = FindResourceW(instance, wideName, MAKEINTRESOURCEW(5));  // RT_DIALOG
        HGLOBAL loaded = found != nullptr ? LoadResource(instance, found) : nullptr;
        const auto* bytes = static_cast<const BYTE*>(loaded ? LockResource(loaded) : nullptr);
        const std::size_t size = bytes != nullptr ? SizeofResource(instance, found) : 0;
        const std::wstring face = kestrane::windows::DialogFontFace(bytes, size);
        if (!face.empty() && !kestrane::windows::FontFaceInstalled(face)) {
            std::vector<BYTE> shellFont =
                kestrane::windows::WithDialogFontFace(bytes, size, L"MS Shell Dlg");
            return DialogBoxIndirectParamW(instance,
                                           reinterpret_cast<LPCDLGTEMPLATEW>(shellFont.data()),
                                           owner, procedure, initParam);
        }
    }
    return DialogBoxParamW(instance, wideName, owner, procedure, initParam);
}

BOOL KestraneSetWindowTextA(HWND window, LPCSTR text) {
    std::wstring wide;
    return Wide(text, wide) ? SetWindowTextW(window, wide.c_str()) : FALSE;
}

BOOL KestraneSetDlgItemTextA(HWND dialog, int item, LPCSTR text) {
    std::wstring wide;
    return Wide(text, wide) ? SetDlgItemTextW(dialog, item, wide.c_str()) : FALSE;
}

// A text that code page 932 cannot hold reads as empty: it could name no folder that the programs
// can reach.
UINT KestraneGetDlgItemTextA(HWND dialog, int item, LPSTR text, int capacity) {
    if (capacity <= 0) return 0;
    text[0] = '\0';
    const int length = GetWindowTextLengthW(GetDlgItem(dialog, item));
    std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
    const UINT got = GetDlgItemTextW(dialog, item, wide.data(), length + 1);
    std::string narrow;
    if (!NarrowName(wide.data(), got, narrow)) return 0;
    // Cut at a character boundary when it does not fit, as the A call would.
    std::size_t fit = 0;
    while (fit < narrow.size()) {
        const std::size_t next = fit + (IsDBCSLeadByteEx(kCodePage932, narrow[fit]) ? 2 : 1);
        if (next + 1 > static_cast<std::size_t>(capacity)) break;
        fit = next;
    }
    narrow.copy(text, fit);
    text[fit] = '\0';
    return static_cast<UINT>(fit);
}

namespace {

// What the program gave the browser: its code page 932 callback and data.
struct BrowseCallbackOfProgram {
    BFFCALLBACK callback;
    LPARAM data;
};

// The wide browser's callback: hands the program the messages it knows, in code page 932.
int CALLBACK WideBrowseCallback(HWND browser, UINT message, LPARAM lParam, LPARAM data) {
    const auto* program = reinterpret_cast<const BrowseCallbackOfProgram*>(data);
    if (message == BFFM_VALIDATEFAILEDW) {
        // A typed name that code page 932 cannot hold is as invalid as any non-folder.
        std::string name;
        const auto* typed = reinterpret_cast<const wchar_t*>(lParam);
        Narrow(typed, typed != nullptr ? wcslen(typed) : 0, name);
        return program->callback(browser, BFFM_VALIDATEFAILEDA,
                                 reinterpret_cast<LPARAM>(name.c_str()), program->data);
    }
    return program->callback(browser, message, lParam, program->data);
}

}  // namespace

LPITEMIDLIST KestraneSHBrowseForFolderA(BROWSEINFOA* info) {
    std::wstring title;
    Wide(info->lpszTitle, title);
    wchar_t displayName[MAX_PATH] = {};
    BrowseCallbackOfProgram program{info->lpfn, info->lParam};
    BROWSEINFOW wide = {};
    wide.hwndOwner = info->hwndOwner;
    wide.pidlRoot = info->pidlRoot;
    wide.pszDisplayName = displayName;
    wide.lpszTitle = info->lpszTitle != nullptr ? title.c_str() : nullptr;
    wide.ulFlags = info->ulFlags;
    wide.lpfn = info->lpfn != nullptr ? WideBrowseCallback : nullptr;
    wide.lParam = reinterpret_cast<LPARAM>(&program);
    LPITEMIDLIST items = SHBrowseForFolderW(&wide);
    if (info->pszDisplayName != nullptr) {
        std::string name;
        info->pszDisplayName[0] = '\0';
        if (Narrow(displayName, wcslen(displayName), name) && name.size() < MAX_PATH)
            CopyOut(name, info->pszDisplayName, MAX_PATH);
    }
    info->iImage = wide.iImage;
    return items;
}

// The path fits the caller's MAX_PATH bytes in code page 932, or the item has no path we can use.
BOOL KestraneSHGetPathFromIDListA(LPCITEMIDLIST items, LPSTR path) {
    wchar_t wide[MAX_PATH] = {};
    path[0] = '\0';
    if (!SHGetPathFromIDListW(items, wide)) return FALSE;
    std::string text;
    if (!NarrowName(wide, wcslen(wide), text) || text.size() >= MAX_PATH) return FALSE;
    CopyOut(text, path, MAX_PATH);
    return TRUE;
}

LRESULT KestraneSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == BFFM_SETSTATUSTEXTA) {
        std::wstring text;
        Wide(reinterpret_cast<LPCSTR>(lParam), text);
        return SendMessageW(window, BFFM_SETSTATUSTEXTW, wParam,
                            reinterpret_cast<LPARAM>(text.c_str()));
    }
    // The programs send no other message that carries text; the rest mean the same either way.
    return ::SendMessageW(window, message, wParam, lParam);
}
