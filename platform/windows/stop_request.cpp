#include "platform/stop_request.h"

#include <windows.h>

#include <atomic>

namespace kestrane {
namespace {

std::atomic<bool> requested{false};
HANDLE stopped = nullptr;  // set once the program reached its safe point

BOOL WINAPI OnConsoleEvent(DWORD event) {
    requested.store(true);
    // For these the system ends the process once the handler returns (or after about five
    // seconds): the handler holds it until the step in flight was undone.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(stopped, 4500);
    return TRUE;
}

}  // namespace

void WatchForStopRequests() {
    stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopRequested() {
    return requested.load();
}

void StoppedSafely() {
    if (stopped != nullptr) SetEvent(stopped);
}

}  // namespace kestrane
