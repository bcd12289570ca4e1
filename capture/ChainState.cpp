/*
 * Defines the process-wide atomics through which threads leave state and requests for the main
 * loop. Each request function logs first and then only stores a flag or code, leaving the work to
 * the thread that polls it. A flag holds a value and not a count, so two requests made before the
 * next poll merge into one.
 */
#include "capture/ChainState.h"

#include <unistd.h>

#include "framework/Logger.h"

namespace {

// The requests are the main loop's: they log under its tag, whichever thread raises them.
constexpr const char* kTag = "MAIN";

std::atomic<int> g_timingFile{-1};
std::atomic<bool> g_psnrRequested{false};

}  // namespace

std::atomic<int> ExitRequested{0};
std::atomic<int> MainLoopStep{0};
std::atomic<int> Need_Restart_Fast{0};
std::atomic<int> EnableNetworkSend{1};
std::atomic<int> Offline{0};

std::atomic<int> ScheduledStreamStart{0};
std::atomic<int> ScheduledStreamStop{0};

std::atomic<double> codecBufferSizeSeconds{0.5};
std::atomic<int> PacketPayloadSize{500};
std::atomic<int> TargetBitrateKbps{0};

void RaiseRestartEvent(const char* reason, int code) {
  LogPrint(LOG_WARNING, LogTimer(), kTag, "RESTART-EVENT: Reason=\"%s\", Code=%d", reason ? reason : "UNKNOWN",
           code);
  // Stored as given: a code of 0 would read as nothing pending.
  Need_Restart_Fast.store(code);
}

void ApplicationExit(const char* reason) {
  LogPrint(LOG_WARNING, LogTimer(), kTag, "Application EXIT called, reason: %s\n", reason ? reason : "UNKNOWN");
  ExitRequested.store(1);
}

void ScheduleStartStream() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Scheduling START STREAM");
  ScheduledStreamStart.store(1);
}

void ScheduleStopStream() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Scheduling STOP STREAM");
  ScheduledStreamStop.store(1);
}

int TimingFileDescriptor() { return g_timingFile.load(); }

void SetTimingFile(int file) { g_timingFile.store(file); }

void CloseTimingFile() {
  // The exchange hands the descriptor to one caller, so two threads closing at the same time
  // cannot both close it. A second call finds -1 and does nothing.
  const int file = g_timingFile.exchange(-1);
  if (file >= 0) close(file);
}

bool PsnrMeasurementRequested() { return g_psnrRequested.load(); }

void RequestPsnrMeasurement() { g_psnrRequested.store(true); }
