// What the capture chain shares with the application's control: the state words it reads and
// writes, the requests it leaves for the main loop, and the command-line overrides it reads.
// The control layer drives the chain and gives these words their meaning (control/AppState.h,
// RestartProtocol.h, ProcessControl.h and CommandLineOverrides.h build on this unit, and the
// command line fills the overrides at start-up); they live here, below both, so that capture
// never reaches up into control. Words written on one thread and read on another are atomics.
#pragma once

#include <atomic>

// ---- State words.
extern std::atomic<int> ExitRequested;        // the main loop's exit flag; never cleared
extern std::atomic<int> MainLoopStep;         // the main thread's progress marker
extern std::atomic<int> Need_Restart_Fast;    // pending restart code, 0 none
extern std::atomic<int> EnableNetworkSend;    // 0 offline, 1 online, 2 while start-up decides
extern std::atomic<int> Offline;              // 1 while the stream is stopped

// Calls the main thread runs for others (RestartProtocol.h names the third, the network menu).
extern std::atomic<int> ScheduledStreamStart;
extern std::atomic<int> ScheduledStreamStop;

extern std::atomic<double> codecBufferSizeSeconds;
extern std::atomic<int> PacketPayloadSize;
extern std::atomic<int> TargetBitrateKbps;

// ---- Requests for the main loop; any thread may raise them.
// Logs the request and leaves the code for the main loop (a later request overwrites a pending
// one); the main loop rebuilds the chain (IntRestartVideoEncoder).
void RaiseRestartEvent(const char* reason, int code);
// Logs the reason and sets the exit flag; the main loop leaves after the pass in progress.
void ApplicationExit(const char* reason);
// The stream's start and stop, run by the main thread at its next pass.
void ScheduleStartStream();
void ScheduleStopStream();

// ---- Command-line overrides (control/CommandLineOverrides.h fills them at start).
// The timing file of the "proc" option (-1 when none); the video encoder writes into it.
int TimingFileDescriptor();
// Keeps the file as the timing file; the caller has closed the one before (CloseTimingFile).
void SetTimingFile(int file);
void CloseTimingFile();
// The video encoder's PSNR measurement switch ("psnr").
bool PsnrMeasurementRequested();
void RequestPsnrMeasurement();
