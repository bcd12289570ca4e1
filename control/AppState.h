// Application-wide state that the main loop, the chain rebuild, the network layer and the
// capture pipeline share. Words written on one thread and read on another are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/system/SystemLocks.h"

// Restart code that asks the main loop to end the program in order instead of rebuilding.
constexpr int kRestartCodeExit = 888;

extern std::atomic<int> ExitRequested;        // the main loop's exit flag; never cleared
extern std::atomic<int> SignalCaught;         // set once by the first signal
extern int EnableReboot;                      // reboot permission read at process exit
extern std::atomic<int> MainLoopStep;         // the main thread's progress marker
extern std::atomic<int> PanelStatusEnabled;   // the main loop refreshes the panel lines only while set

extern std::atomic<int> Need_Restart_Fast;    // pending restart code, 0 none
extern std::atomic<int> Restarting;           // 1 while IntRestartVideoEncoder runs
extern std::atomic<int> EnableNetworkSend;    // 0 offline, 1 online, 2 while start-up decides
extern std::atomic<int> Offline;              // 1 while the stream is stopped
extern CRITICAL_SECTION MainLock;             // serialises every change of the chain

// Calls the main thread runs for others.
extern std::atomic<int> ScheduledNetworkMenu;
extern std::atomic<int> ScheduledStreamStart;
extern std::atomic<int> ScheduledStreamStop;

extern std::atomic<uint32_t> LastRestartTime;
extern char PanelAddressText[16];             // written by the rebuild on the main thread

extern std::atomic<double> codecBufferSizeSeconds;
extern std::atomic<int> PacketPayloadSize;
extern std::atomic<int> TargetBitrateKbps;
extern std::atomic<int> MaxIFrameDistance;
