#pragma once
// The one header the programs include for the operating system's interface. On Windows it is the
// real <windows.h>. Elsewhere it declares the small Win32 subset that the programs use, implemented
// in platform/posix/ over POSIX, behaving like a Windows process whose ANSI code page is 932.

#ifdef _WIN32
#include <windows.h>

// The programs speak code page 932 whatever the system's own code page. Their A calls are these,
// which take code page 932 names and texts, convert them to UTF-16 and call the wide API; names
// and texts coming back are converted to code page 932. A name that code page 932 cannot represent
// fails the call as a missing or unusable file would; nothing is ever replaced by '?'
// (platform/windows/wide_calls.cpp).
HANDLE KestraneCreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                           LPSECURITY_ATTRIBUTES security, DWORD creationDisposition, DWORD flags,
                           HANDLE templateFile);
BOOL KestraneDeleteFileA(LPCSTR fileName);
BOOL KestraneCreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES security);
BOOL KestraneMoveFileA(LPCSTR existingName, LPCSTR newName);
BOOL KestraneMoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags);
BOOL KestraneCopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists);
BOOL KestraneReplaceFileA(LPCSTR replacedName, LPCSTR replacementName, LPCSTR backupName,
                          DWORD flags, LPVOID exclude, LPVOID reserved);
BOOL KestraneSetCurrentDirectoryA(LPCSTR path);
DWORD KestraneGetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
DWORD KestraneGetFileAttributesA(LPCSTR fileName);
BOOL KestraneGetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailable,
                                 PULARGE_INTEGER totalBytes, PULARGE_INTEGER totalFreeBytes);
int KestraneMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
void KestraneOutputDebugStringA(LPCSTR text);
LPSTR KestraneGetCommandLineA();
BOOL KestraneCreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                            LPSECURITY_ATTRIBUTES processAttributes,
                            LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                            DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                            LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation);
LSTATUS KestraneRegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS KestraneRegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                 LPBYTE data, LPDWORD dataSize);
INT_PTR KestraneDialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                                DLGPROC procedure, LPARAM initParam);
BOOL KestraneSetWindowTextA(HWND window, LPCSTR text);
BOOL KestraneSetDlgItemTextA(HWND dialog, int item, LPCSTR text);
UINT KestraneGetDlgItemTextA(HWND dialog, int item, LPSTR text, int capacity);
#define CreateFileA KestraneCreateFileA
#define DeleteFileA KestraneDeleteFileA
#define CreateDirectoryA KestraneCreateDirectoryA
#define MoveFileA KestraneMoveFileA
#define MoveFileExA KestraneMoveFileExA
#define CopyFileA KestraneCopyFileA
#define ReplaceFileA KestraneReplaceFileA
#define SetCurrentDirectoryA KestraneSetCurrentDirectoryA
#define GetFullPathNameA KestraneGetFullPathNameA
#define GetFileAttributesA KestraneGetFileAttributesA
#define GetDiskFreeSpaceExA KestraneGetDiskFreeSpaceExA
#define MessageBoxA KestraneMessageBoxA
#define OutputDebugStringA KestraneOutputDebugStringA
#define GetCommandLineA KestraneGetCommandLineA
#define CreateProcessA KestraneCreateProcessA
#define RegOpenKeyExA KestraneRegOpenKeyExA
#define RegQueryValueExA KestraneRegQueryValueExA
#define DialogBoxParamA KestraneDialogBoxParamA
#define SetWindowTextA KestraneSetWindowTextA
#define SetDlgItemTextA KestraneSetDlgItemTextA
#define GetDlgItemTextA KestraneGetDlgItemTextA
#else
#include <cstdarg>
#include <cstdint>

typedef int BOOL;
typedef unsigned char BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef unsigned int UINT;
typedef void* HANDLE;
typedef void* HWND;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef std::intptr_t INT_PTR;
typedef std::uintptr_t UINT_PTR;
typedef std::intptr_t LONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef LONG LSTATUS;
typedef void* HINSTANCE;
typedef void* HKEY;
typedef DWORD REGSAM;
typedef BYTE* LPBYTE;

#define WINAPI
#define CALLBACK

#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
#define INVALID_SET_FILE_POINTER (static_cast<DWORD>(-1))

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define INVALID_FILE_ATTRIBUTES (static_cast<DWORD>(-1))
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_WRITE_FAULT 29
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_READ_FAULT 30
#define ERROR_HANDLE_EOF 38
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_DISK_FULL 112
#define ERROR_ALREADY_EXISTS 183
#define ERROR_UNABLE_TO_REMOVE_REPLACED 1175
#define ERROR_UNABLE_TO_MOVE_REPLACEMENT 1176
#define ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 1177
#define ERROR_HANDLE_DISK_FULL 39
#define ERROR_SUCCESS 0
#define ERROR_MORE_DATA 234
#define ERROR_INVALID_DATA 13

#define MB_OK 0x00000000u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

#define REPLACEFILE_WRITE_THROUGH 0x00000001u
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition, DWORD flags,
                   HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, void* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               void* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
BOOL FlushFileBuffers(HANDLE file);
BOOL CloseHandle(HANDLE object);
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);
BOOL MoveFileA(LPCSTR existingName, LPCSTR newName);
// With MOVEFILE_REPLACE_EXISTING, whatever has the new name (a file that may be removed, or a link,
// replaced as a name and never followed) goes in the same rename; without it, as MoveFileA.
BOOL MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags);
BOOL DeleteFileA(LPCSTR fileName);
BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists);
BOOL ReplaceFileA(LPCSTR replacedName, LPCSTR replacementName, LPCSTR backupName, DWORD flags,
                  LPVOID exclude, LPVOID reserved);
BOOL SetCurrentDirectoryA(LPCSTR path);
// Makes one folder; its parent is reached without following links (as for every name written).
// ERROR_ALREADY_EXISTS when anything has the name.
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES security);
// A symbolic link is reported as a reparse point; a file without any write permission bit is
// read-only, and refuses to be written, replaced or deleted as on Windows.
DWORD GetFileAttributesA(LPCSTR fileName);
// FILE_TYPE_DISK for every handle of an open file: the layer opens nothing but regular files.
DWORD GetFileType(HANDLE file);
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    unsigned long long QuadPart;
};
typedef ULARGE_INTEGER* PULARGE_INTEGER;
BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailable,
                         PULARGE_INTEGER totalBytes, PULARGE_INTEGER totalFreeBytes);
DWORD GetLastError();
void SetLastError(DWORD error);

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
// Milliseconds since an arbitrary start (the system's uptime), wrapping as a DWORD does.
DWORD GetTickCount();

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);

// Message boxes appear as a framed block on standard error (see platform/posix/message_box.cpp).
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Formatting into a caller's buffer of at most 1024 bytes, as the system's own formatter does.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list arguments);

// Registry: HKEY_LOCAL_MACHINE is read from the Wine prefix's system.reg
// (see platform/posix/registry.cpp).
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
#define KEY_READ 0x00020019u
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, HKEY* result);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegCloseKey(HKEY key);

// Dialogs: a dialog is shown as a form in the terminal and driven by commands, one per line (see
// platform/posix/dialog.cpp).
#define WM_CLOSE 0x0010
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define LOWORD(value) (static_cast<WORD>(static_cast<UINT_PTR>(value) & 0xFFFF))
#define MAKEINTRESOURCEA(id) \
    (reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(static_cast<WORD>(id))))
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure,
                        LPARAM initParam);
BOOL EndDialog(HWND dialog, INT_PTR result);
BOOL SetWindowTextA(HWND window, LPCSTR text);
BOOL SetDlgItemTextA(HWND dialog, int item, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int item, LPSTR text, int capacity);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Processes: a process handle stands for a child process started with posix_spawn.
#define STARTF_USESHOWWINDOW 0x00000001u
#define SW_SHOWNORMAL 1
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define INFINITE 0xFFFFFFFFu
#define STILL_ACTIVE 259u
struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef STARTUPINFOA* LPSTARTUPINFOA;
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// The program's arguments, joined with Windows quoting (see platform/posix/launcher_support.cpp).
LPSTR GetCommandLineA();
// Written to standard error when KESTRANE_DEBUG_OUTPUT is set; dropped otherwise.
void OutputDebugStringA(LPCSTR text);

#endif
