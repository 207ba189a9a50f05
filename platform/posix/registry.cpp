// HKEY_LOCAL_MACHINE of the Wine prefix: its system.reg, read when a key is opened, as the 32-bit
// launcher sees it (a 64-bit prefix redirects SOFTWARE to SOFTWARE\Wow6432Node).
#include <fstream>
#include <sstream>

#include "platform/posix/path_map.h"
#include "platform/posix/wine_registry.h"
#include "platform/win32.h"

namespace {

// OpenKey is what an HKEY from RegOpenKeyExA points at: a parsed copy of system.reg made at open
// time and the key path after redirection, so queries on the handle never reread the file.
struct OpenKey {
    kestrane::posix::WineRegistryFile file;
    std::string path;  // code page 932
};

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, HKEY* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Only HKEY_LOCAL_MACHINE is accepted as the root; any other key, including a handle this file
    // opened, gives ERROR_INVALID_HANDLE.
    if (key != HKEY_LOCAL_MACHINE) return ERROR_INVALID_HANDLE;
    std::string prefix = kestrane::posix::WinePrefixFolder();
    if (prefix.empty()) return ERROR_FILE_NOT_FOUND;
    std::ifstream in(prefix + "/system.reg", std::ios::binary);
    if (!in) return ERROR_FILE_NOT_FOUND;
    std::ostringstream text;
    text << in.rdbuf();
    // A null subKey becomes an empty path. The caller owns the object until RegCloseKey deletes
    // it.
    auto* open =
        new OpenKey{kestrane::posix::WineRegistryFile(text.str()), subKey != nullptr ? subKey : ""};
    // The launcher is a 32-bit program: it sees the registry as one does.
    open->path = open->file.KeySeenBy32BitProgram(open->path);
    // A missing key frees the object at once, so *result stays null and nothing leaks.
    if (!open->file.HasKey(open->path)) {
        delete open;
        return ERROR_FILE_NOT_FOUND;
    }
    *result = open;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
    auto* open = static_cast<OpenKey*>(key);
    if (open == nullptr) return ERROR_INVALID_HANDLE;
    kestrane::posix::RegistryValue value;
    if (!open->file.FindValue(open->path, valueName != nullptr ? valueName : "", value)) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (type != nullptr) *type = value.type;
    if (dataSize == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    DWORD capacity = *dataSize;
    *dataSize = static_cast<DWORD>(value.data.size());
    if (data == nullptr) return ERROR_SUCCESS;
    if (value.data.size() > capacity) return ERROR_MORE_DATA;
    // Exactly the value's bytes are copied; no NUL is added after them.
    value.data.copy(reinterpret_cast<char*>(data), value.data.size());
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    // The predefined root was never allocated, so it must not reach delete.
    if (key == nullptr || key == HKEY_LOCAL_MACHINE) return ERROR_INVALID_HANDLE;
    delete static_cast<OpenKey*>(key);
    return ERROR_SUCCESS;
}
