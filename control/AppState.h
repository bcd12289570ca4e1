// Application-wide state that the main loop, the chain rebuild, the network layer and the
// capture pipeline share. Words written on one thread and read on another are atomics. The words
// the capture chain reads and writes itself live below it, in capture/ChainState.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "capture/ChainState.h"
#include "framework/system/SystemLocks.h"

// Restart code that asks the main loop to end the program in order instead of rebuilding.
constexpr int kRestartCodeExit = 888;

extern std::atomic<int> SignalCaught;         // set once by the first signal
extern int EnableReboot;                      // reboot permission read at process exit
extern std::atomic<int> PanelStatusEnabled;   // the main loop refreshes the panel lines only while set

extern std::atomic<int> Restarting;           // 1 while IntRestartVideoEncoder runs
extern CRITICAL_SECTION MainLock;             // serialises every change of the chain

// Calls the main thread runs for others (the stream's start and stop: capture/ChainState.h).
extern std::atomic<int> ScheduledNetworkMenu;

extern std::atomic<uint32_t> LastRestartTime;
extern char PanelAddressText[16];             // written by the rebuild on the main thread

extern std::atomic<int> MaxIFrameDistance;
