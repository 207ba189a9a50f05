#include "platform/stop_request.h"

#include <signal.h>

#include <atomic>

namespace kestrane {
namespace {

std::atomic<bool> requested{false};

void OnSignal(int) {
    requested.store(true);
}

}  // namespace

void WatchForStopRequests() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Calls in flight go on: the run stops at its own safe points, not in the middle of a read.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGHUP, SIGTERM, SIGINT}) sigaction(signal, &action, nullptr);
}

bool StopRequested() {
    return requested.load();
}

void StoppedSafely() {}

}  // namespace kestrane
