#pragma once
// A request to stop: the user closes the console window or presses Ctrl+C, the session ends
// (Windows: the console's close, logoff and shutdown events, Ctrl+C and Ctrl+Break; POSIX:
// SIGHUP, SIGTERM and SIGINT). The program goes on to its next safe point, stops there and ends.
namespace kestrane {

// Installs the handlers; from then on a request only sets the flag that StopRequested reads.
void WatchForStopRequests();
bool StopRequested();
// The program reached its safe point after a request and is about to end. On Windows the
// console's close waits for this (a few seconds at most), so that a step in flight is undone
// before the system ends the process.
void StoppedSafely();

}  // namespace kestrane
