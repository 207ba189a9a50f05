// The shell's folder browser as a terminal prompt. An item list is a folder's absolute path.
// Commands (one per line; on a terminal a prompt lists them):
//   select FOLDER   selects a folder, as a click in the tree would; the callback hears of it
//   type NAME       types NAME into the browser's edit box and presses OK: a folder (relative to
//                   the selection when it is not absolute) is returned, anything else is reported
//                   to the callback as a failed validation
//   ok | an empty line    returns the selected folder
//   cancel | escape       closes the browser without a folder; so does the end of the input
#include <cstring>
#include <string>

#include "common/cp932.h"
#include "platform/posix/full_path.h"
#include "platform/posix/path_map.h"
#include "platform/posix/text_codec.h"
#include "platform/posix/ui_input.h"
#include "platform/posix/window.h"
#include "platform/shell.h"

struct ITEMIDLIST {
    std::string path;  // code page 932, absolute
};

namespace kestrane::posix {
namespace {

class ShellAllocator final : public IMalloc {
  public:
    void* Alloc(std::size_t size) override { return ::operator new(size); }
    void Free(void* block) override { delete static_cast<ITEMIDLIST*>(block); }
    unsigned long Release() override { return 1; }
};

ShellAllocator shellAllocator;

LPITEMIDLIST ItemFor(const std::string& path) {
    return new ITEMIDLIST{path};
}

// The absolute form of a name typed or given to the browser, relative to the selection.
bool ResolveFolder(const std::string& name, const std::string& selection, std::string& folder) {
    std::string base = name;
    bool relative =
        !name.empty() && name[0] != '\\' && name[0] != '/' && !StartsWithDriveLetter(name);
    if (relative && !selection.empty()) {
        base = selection + (EndsWithSeparator(selection.c_str()) ? "" : "\\") + name;
    }
    return FullWindowsPath(base, folder);
}

int Callback(const BROWSEINFOA& info, HWND browser, UINT message, LPARAM lParam) {
    return info.lpfn != nullptr ? info.lpfn(browser, message, lParam, info.lParam) : 0;
}

}  // namespace
}  // namespace kestrane::posix

LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA* info) {
    using namespace kestrane::posix;
    Window window;
    HWND browser = &window;
    ShowUiText(std::string("+ ") + Cp932ToUtf8(info->lpszTitle != nullptr ? info->lpszTitle : "") +
               "\n");
    Callback(*info, browser, BFFM_INITIALIZED, 0);
    std::string selection;  // nothing selected: the root, which is no folder of the file system
    for (;;) {
        std::string line, word, rest;
        if (!ReadUiLine("select FOLDER | type NAME | ok | cancel > ", line)) return nullptr;
        SplitUiCommand(line, word, rest);
        if (word == "cancel" || word == "escape") return nullptr;
        if (word.empty() || word == "ok") {
            if (!selection.empty()) return ItemFor(selection);
            ShowUiText("| no folder is selected\n");
        } else if (word == "select") {
            std::string folder;
            if (ResolveFolder(rest, selection, folder) && IsExistingFolder(folder)) {
                selection = folder;
                ITEMIDLIST item{folder};
                Callback(*info, browser, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(&item));
            } else {
                ShowUiText("| no such folder: " + Cp932ToUtf8(rest) + "\n");
            }
        } else if (word == "type") {
            std::string folder;
            if (ResolveFolder(rest, selection, folder) && IsExistingFolder(folder)) {
                return ItemFor(folder);
            }
            if ((info->ulFlags & BIF_VALIDATE) != 0 &&
                Callback(*info, browser, BFFM_VALIDATEFAILEDA,
                         reinterpret_cast<LPARAM>(rest.c_str())) == 0) {
                return nullptr;
            }
        } else {
            ShowUiText("unknown command: " + Cp932ToUtf8(line) + "\n");
        }
    }
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST items, LPSTR path) {
    if (items == nullptr || items->path.size() >= 260) return FALSE;
    std::memcpy(path, items->path.c_str(), items->path.size() + 1);
    return TRUE;
}

HRESULT SHGetMalloc(IMalloc** allocator) {
    if (allocator == nullptr) return E_FAIL;
    *allocator = &kestrane::posix::shellAllocator;
    return S_OK;
}
