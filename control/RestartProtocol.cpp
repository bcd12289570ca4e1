#include "control/RestartProtocol.h"

#include <cstdio>

#include "appliance/ApplianceControl.h"
#include "appliance/ClockRequests.h"
#include "capture/CapturePipeline.h"
#include "control/AppState.h"
#include "control/SettingsAccessors.h"
#include "control/StreamControl.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"
#include "framework/system/SystemApi.h"
#include "framework/xml/XmlProfile.h"
#include "transport/NetworkLayer.h"

namespace {

constexpr const char* kTag = "MAIN";

// Claims the rebuild: only one runs at a time, and requests raised from now on count afterwards.
bool ClaimRebuild(int net) {
  CriticalSectionHold hold(&MainLock);
  if (Restarting.load()) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "------------------ Already restarting! ------------------ Net=%d", net);
    return false;
  }
  Restarting.store(1);
  LastRestartTime.store(timeGetTime());
  Need_Restart_Fast.store(0);
  return true;
}

void StopChain() {
  CriticalSectionHold hold(&MainLock);
  CaptureSelectFormat();
  CaptureStop();
  Encoder_Close();
}

void RefreshPanelAddress() {
  char address[16];
  GetIpAddressByName(nullptr, address, nullptr);
  strlcpy(PanelAddressText, address, sizeof(PanelAddressText));
}

// The codec buffer: the stored length, but at least one frame period.
void LoadBufferLength() {
  const double stored = g_ProfSect.GetDouble("BufferSuze", 3.0);
  LogPrint(LOG_INFO, LogTimer(), kTag, "codecBufferSizeSeconds=%2.3f", stored);
  CaptureSelectFormat();
  codecBufferSizeSeconds.store(ClampBufferSeconds(stored));
}

// Waits, then leaves a new request for the main loop.
void RetryLater(DWORD waitMs, const char* reason) {
  Sleep(waitMs);
  RaiseRestartEvent(reason, 1);
}

void FinishRebuild() {
  Restarting.store(0);
  LeaveCriticalSection(&MainLock);
  ScheduledNetworkMenu.store(0);
  if (Offline.load()) {
    CpuRequestClockPolicy(kClockRelax);
  } else if (codecBufferSizeSeconds.load() > 1.0) {
    CpuRequestClockPolicy(kClockOnDemand);
  }
}

}  // namespace

void RaiseRestartEvent(const char* reason, int code) {
  LogPrint(LOG_WARNING, LogTimer(), kTag, "RESTART-EVENT: Reason=\"%s\", Code=%d", reason ? reason : "UNKNOWN",
           code);
  Need_Restart_Fast.store(code);
}

int IntRestartVideoEncoder(int net) {
  if (EnableNetworkSend.load() == 0 && net != 0 && net != 2) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "%s Aborted.----- Net=%d , EnableNetworkSend==0",
             "RestartVideoEncoder", net);
    return 0;
  }
  if (!ClaimRebuild(net)) return 0;
  CpuRequestClockPolicy(kClockMaximum);
  LogPrint(LOG_INFO, LogTimer(), kTag, "STOP ------------- IntRestartVideoEncoder ------------------ Net=%d", net);
  StopChain();
  NET_LayerClose();  // outside MainLock: it waits for the send thread
  LogPrint(LOG_INFO, LogTimer(), kTag, "START ------------- IntRestartVideoEncoder ------------------ Net=%d", net);

  EnterCriticalSection(&MainLock);  // held to the end of the rebuild
  ProfileReopen(1);
  RefreshPanelAddress();
  if (!CaptureOpen()) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Opening of capture device fail");
    RetryLater(3000, "Opening of capture device fail");
    FinishRebuild();
    return 1;
  }
  LoadBufferLength();
  LoadNetworkSettings();
  LcdPrintLine2("Codec Init");
  if (net != 0 && (EnableNetworkSend.load() != 0 || IsRecordingToFile()) && !OpenTransport()) {
    Sleep(2000);
    Restarting.store(0);
    RaiseRestartEvent("Starting of Network fail", 1);
    LeaveCriticalSection(&MainLock);
    return 0;
  }
  PacketPayloadSize.store(GetMaxPayload() > 100 ? GetMaxPayload() : 100);
  if (Encoder_Open() != 0) SystemEmergencyExit("Encoder open failed");
  LogPrint(LOG_INFO, LogTimer(), kTag, "  Target bitrate.... %d Kbps", TargetBitrateKbps.load());
  LogPrint(LOG_INFO, LogTimer(), kTag, "  VBR=%2.2f seconds", codecBufferSizeSeconds.load());
  LcdPrintLine1("Starting");
  LcdPrintLine2("Video capture");
  if (!CaptureStart()) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Starting of capture device fail");
    RetryLater(1500, "Starting of capture device fail");
  } else {
    CaptureEnable();
  }
  FinishRebuild();
  return 1;
}

int IsRestarting() { return Restarting.load(); }
int GetRestartCode() { return Need_Restart_Fast.load(); }

void ScheduleSetUpNetworkMenu() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Scheduling SetUpNetworkMenu");
  ScheduledNetworkMenu.store(1);
}

void ScheduleStartStream() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Scheduling START STREAM");
  ScheduledStreamStart.store(1);
}

void ScheduleStopStream() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Scheduling STOP STREAM");
  ScheduledStreamStop.store(1);
}

int IsCallScheduled() {
  return ScheduledNetworkMenu.load() || ScheduledStreamStart.load() || ScheduledStreamStop.load() ? 1 : 0;
}
