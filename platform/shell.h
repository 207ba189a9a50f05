#pragma once
// The shell's folder browser and its allocator. On Windows the real <shlobj.h>; elsewhere the
// subset the launcher uses, implemented in platform/posix/folder_browser.cpp.
#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>

#include "platform/win32.h"

// The folder browser in code page 932 over the wide browser: its title, the paths it gives, the
// name typed into it and the status text are converted at the boundary
// (platform/windows/wide_calls.cpp).
LPITEMIDLIST KestraneSHBrowseForFolderA(BROWSEINFOA* info);
BOOL KestraneSHGetPathFromIDListA(LPCITEMIDLIST items, LPSTR path);
LRESULT KestraneSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
#define SHBrowseForFolderA KestraneSHBrowseForFolderA
#define SHGetPathFromIDListA KestraneSHGetPathFromIDListA
#define SendMessageA KestraneSendMessageA
#else
#include <cstddef>

#include "platform/win32.h"

typedef LONG HRESULT;
#define S_OK 0
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// An item of the shell's namespace; here always a folder of the file system.
struct ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;

typedef int (*BFFCALLBACK)(HWND, UINT, LPARAM, LPARAM);
struct BROWSEINFOA {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;
    LPSTR pszDisplayName;
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
#define BIF_RETURNONLYFSDIRS 0x0001u
#define BIF_DONTGOBELOWDOMAIN 0x0002u
#define BIF_STATUSTEXT 0x0004u
#define BIF_EDITBOX 0x0010u
#define BIF_VALIDATE 0x0020u
#define BFFM_INITIALIZED 1
#define BFFM_SELCHANGED 2
#define BFFM_VALIDATEFAILEDA 3
#define BFFM_SETSTATUSTEXTA 1124

struct IMalloc {
    virtual void* Alloc(std::size_t size) = 0;
    virtual void Free(void* block) = 0;
    virtual unsigned long Release() = 0;

  protected:
    ~IMalloc() = default;
};

LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA* info);
BOOL SHGetPathFromIDListA(LPCITEMIDLIST items, LPSTR path);
HRESULT SHGetMalloc(IMalloc** allocator);
#endif

namespace kestrane {

// True when name is a full path on this system, one that does not depend on the current folder or
// drive: a drive letter with its root or a UNC share; on POSIX also a path from the root ('/'),
// which is where drive Z: leads.
bool IsFullPathName(const char* name);

}  // namespace kestrane
