// Child processes: CreateProcessA splits the command line by Windows rules, maps the program's
// path and starts it with posix_spawn; its first argument is the program path as it was given, so
// that a child of ours finds its folder the way a Windows program would.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/cp932.h"
#include "platform/posix/handle.h"
#include "platform/posix/path_map.h"
#include "platform/posix/text_codec.h"
#include "platform/win32.h"

extern char** environ;

namespace kestrane::posix {
namespace {

bool Reap(struct ProcessObject& process, bool block);

struct ProcessObject : HandleObject {
    ProcessObject() : HandleObject(kProcess) {}
    // The child is not waited for here; it is reaped when it ends, as with a closed handle.
    bool Close() override {
        if (!exited) Reap(*this, false);
        return true;
    }
    pid_t pid = 0;
    bool exited = false;
    DWORD exitCode = STILL_ACTIVE;
};

// Collects the child's status once it has ended; true when it has.
bool Reap(ProcessObject& process, bool block) {
    if (process.exited) return true;
    int status = 0;
    pid_t got = waitpid(process.pid, &status, block ? 0 : WNOHANG);
    if (got != process.pid) return false;
    process.exited = true;
    // A child ended by a signal reports 128 + the signal, as shells do.
    process.exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                         : static_cast<DWORD>(128 + WTERMSIG(status));
    return true;
}

// Windows splitting of a command line: blanks separate, quotes group, backslashes escape quotes.
std::vector<std::string> SplitCommandLine(const char* text) {
    std::vector<std::string> words;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0') break;
        std::string word;
        bool quoted = false;
        while (*p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) {
            if (Cp932CharLength(p) == 2) {
                // A double-byte character, whose second byte may be 0x5C: no backslash.
                word.append(p, 2);
                p += 2;
            } else if (*p == '\\') {
                std::size_t backslashes = 0;
                while (*p == '\\') {
                    ++backslashes;
                    ++p;
                }
                if (*p == '"') {
                    word.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) word += *p++;
                } else {
                    word.append(backslashes, '\\');
                }
            } else if (*p == '"') {
                quoted = !quoted;
                ++p;
            } else {
                word += *p++;
            }
        }
        words.push_back(word);
    }
    return words;
}

}  // namespace

}  // namespace kestrane::posix

using kestrane::posix::HandleObject;
using kestrane::posix::ProcessObject;

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR currentDirectory,
                    LPSTARTUPINFOA, LPPROCESS_INFORMATION information) {
    std::vector<std::string> words =
        kestrane::posix::SplitCommandLine(commandLine != nullptr ? commandLine : "");
    std::string program = applicationName != nullptr ? applicationName
                          : words.empty()            ? ""
                                                     : words[0];
    std::string native, folder;
    if (program.empty() || !kestrane::posix::MapPath(program.c_str(), native) ||
        (currentDirectory != nullptr && !kestrane::posix::MapPath(currentDirectory, folder))) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The program is found from the parent's folder, as Windows finds it; the child starts in its
    // own folder, and the parent's stays what it was.
    if (!native.empty() && native[0] != '/') {
        char* here = getcwd(nullptr, 0);
        if (here == nullptr) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        native = std::string(here) + "/" + native;
        std::free(here);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> arguments;
    for (const std::string& word : words) arguments.push_back(kestrane::posix::Cp932ToUtf8(word));
    if (arguments.empty()) arguments.push_back(kestrane::posix::Cp932ToUtf8(program));
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, native.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    auto* process = new ProcessObject;
    process->pid = pid;
    information->hProcess = process;
    information->hThread = new HandleObject(HandleObject::kThread);
    information->dwProcessId = static_cast<DWORD>(pid);
    information->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    auto* handle = static_cast<HandleObject*>(object);
    if (handle == nullptr || handle->kind != HandleObject::kProcess) return WAIT_FAILED;
    auto& process = *static_cast<ProcessObject*>(handle);
    if (milliseconds == INFINITE) {
        kestrane::posix::Reap(process, true);
        return WAIT_OBJECT_0;
    }
    for (DWORD waited = 0;; waited += 10) {
        if (kestrane::posix::Reap(process, false)) return WAIT_OBJECT_0;
        if (waited >= milliseconds) return WAIT_TIMEOUT;
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

BOOL GetExitCodeProcess(HANDLE object, LPDWORD exitCode) {
    auto* handle = static_cast<HandleObject*>(object);
    if (handle == nullptr || handle->kind != HandleObject::kProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto& process = *static_cast<ProcessObject*>(handle);
    kestrane::posix::Reap(process, false);
    *exitCode = process.exitCode;
    return TRUE;
}
