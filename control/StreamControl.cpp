#include "control/StreamControl.h"

#include "appliance/ApplianceControl.h"
#include "appliance/ClockRequests.h"
#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "control/AppState.h"
#include "control/RestartProtocol.h"
#include "control/SettingsAccessors.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"
#include "framework/system/SystemApi.h"
#include "transport/NetworkLayer.h"

namespace {

constexpr const char* kTag = "MAIN";

// What the network layer reads of the application.
class NetworkApplication : public NetApplication {
 public:
  bool SendingEnabled() override { return EnableNetworkSend.load() != 0; }
  // The capture pipeline publishes no capture-enabled flag yet.
  bool CaptureEnabled() override { return CaptureIsEnabled() != 0; }
  int TargetBitrateKbps() override { return GetTargetBitrate(); }
  double BufferSeconds() override { return GetBufferSeconds(); }
  void RaiseRestart(const char* reason, int code) override { RaiseRestartEvent(reason, code); }
};

}  // namespace

void ConnectNetworkLayer() {
  static NetworkApplication application;
  NET_SetApplication(&application);
}

void StopStream() {
  MainLoopStep.store(41);
  ScheduledStreamStop.store(0);
  LogPrint(LOG_INFO, LogTimer(), kTag, "SSI: Executing STOP STREAM");
  EnableNetworkSend.store(0);
  Offline.store(1);
  const int status = CapGetInputFormat(nullptr);
  MainLoopStep.store(42);
  if ((status == kInputNotAvailable || status == kInputIncompatible) && Need_Restart_Fast.load() == 0 &&
      !Restarting.load() && !ScheduledStreamStart.load()) {
    RaiseRestartEvent("Capture Format changed during streaming", 1);
  }
  MainLoopStep.store(43);
  NET_LayerClose();
  MainLoopStep.store(44);
  LogPrint(LOG_INFO, LogTimer(), kTag, "SSI: Net closed");
  LogPrint(LOG_INFO, LogTimer(), kTag, "SSI: OK");
  MainLoopStep.store(45);
  CpuRequestClockPolicy(kClockRelax);
}

void StartStream_Internal() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s call", "StartStream_Internal");
  if (Offline.load() == 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Not Offline, first need to close");
    StopStream();
    Sleep(300);
  }
  ScheduledStreamStart.store(0);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Executing START STREAM");
  EnableNetworkSend.store(1);
  RaiseRestartEvent("new StartStream", 1);
  Offline.store(0);
}

void StopEncoder() {
  EnableNetworkSend.store(0);
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s StopCap", "StopEncoder");
  CaptureStop();
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s SetUp", "StopEncoder");
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s Exit", "StopEncoder");
}

int OpenTransport() {
  TransportTarget target{};
  strlcpy(target.decoder1, GetDecoderIP(0), sizeof(target.decoder1));
  LogPrint(LOG_INFO, LogTimer(), kTag, "Transport Target IP=%s", target.decoder1);
  const int mode = g_NetworkMode.load();
  if (mode != kNetworkModeSingle) {
    strlcpy(target.decoder2, GetDecoderIP(1), sizeof(target.decoder2));
    LogPrint(LOG_INFO, LogTimer(), kTag, "Second IP=%s", target.decoder2);
    LogPrint(LOG_INFO, LogTimer(), kTag, "Multiplex mode=%s", NetworkModeName(mode));
  }
  target.port1 = GetUdpPort(0);
  target.port2 = GetUdpPort(1);
  if (NET_LayerOpen(&target)) return 1;
  LogPrint(LOG_ERROR, LogTimer(), kTag, "001, Cannot initialize TCP/IP socket");
  LcdPrintLine2("SYS ERROR");
  LcdPrintLine1("001, Cannot initialize TCP/IP socket");
  NET_LayerClose();
  return 0;
}

void LoadNetworkSettings() {
  g_NetworkKind.store(g_ProfSect.GetInt("Network", 0));
  g_NetworkMode.store(g_ProfSect.GetInt("Multiplex", kNetworkModeSingle));
  SetTargetBitrate(g_ProfSect.GetInt("TargetBitrate", TargetBitrateKbps.load()));
}
