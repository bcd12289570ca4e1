// How the program is asked to end: signals, the exit request, and the report of a caught signal.
#pragma once

#include <cstdint>

#include "capture/ChainState.h"  // ApplicationExit, which the capture chain calls too
#include "framework/system/SystemTypes.h"

// Installs the handler for SIGTERM, SIGINT and SIGKILL, printing "Can't catch ..." for each one
// the system refuses (SIGKILL always is).
void InstallSignalHandlers();

// The handler records the first signal and sets the exit flag; a repeated signal flushes the
// disks and ends the process with 128 at once.
void signal_handler(int signalNumber);

// Once after the first signal: prints the handler's console line and flushes the disks (work the
// handler itself leaves to the main thread).
void ReportCaughtSignal();

// Waits 10 s, then ends the program with the reboot request (the machine restarts at exit when
// "EnableReboot" allows it).
[[noreturn]] void DelayedReboot();
// The same on the given clock and sleep (tests pass a clock that the sleep moves on).
[[noreturn]] void DelayedReboot(uint32_t (*now)(), void (*sleep)(DWORD ms));

// Times a fixed arithmetic workload; logs "PERF: %ums" and returns the milliseconds.
uint32_t MeasureCpuSpeed();
