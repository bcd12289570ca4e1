#include "control/MainLoop.h"

#include <cstdio>
#include <cstring>

#include "appliance/ApplianceControl.h"
#include "capture/CapturePipeline.h"
#include "control/AppState.h"
#include "control/ProcessControl.h"
#include "control/RestartProtocol.h"
#include "control/StreamControl.h"
#include "framework/Logger.h"
#include "framework/system/SystemApi.h"
#include "transport/NetworkLayer.h"

namespace {

constexpr const char* kTag = "MAIN";
constexpr DWORD kPassPeriodMs = 100;
constexpr uint32_t kPanelRefreshMs = 400;
constexpr size_t kLongestAddressWithPrefix = 13;

// LED status flags.
constexpr int kLedStreaming = 2;
constexpr int kLedNetwork = 3;
constexpr int kLedZeroRate = 4;
constexpr int kLedBelowHalf = 7;
constexpr int kLedBelowQuarter = 8;

const char* NetworkKindWord(int kind) {
  if (kind == 2) return "ASI";
  if (kind == 1) return "T1";
  return "IP";
}

class RunningProgramServices : public MainLoopServices {
 public:
  uint32_t Now() override { return timeGetTime(); }
  void Sleep(DWORD ms) override { ::Sleep(ms); }
  bool BandwidthTestRunning() override { return g_BandwidthTestRunning.load() != 0; }
  double SendBitrateKbps() override { return GetSendBitrate(); }
  int WorkingRateKbps() override { return g_EncoderFigures.workingRateKbps.load(); }
  const char* LocalIpAddress() override { return GetLocalIpAddress(0); }
  void SetLed(int flag, int value) override { LedSetState(flag, value); }
  void TickLeds(uint32_t elapsedMs) override { LedTick(elapsedMs); }
  int RestartVideoEncoder(int net) override { return IntRestartVideoEncoder(net); }
  void StartStream() override { StartStream_Internal(); }
  void StopStream() override { ::StopStream(); }
  uint32_t VideoFrameCount() override { return CapGetVideoFrameCount(); }
  StreamFigures ReadStreamFigures() override {
    StreamFigures figures;
    const CaptureFormats formats = CaptureFormatsNow();
    figures.inputWidth = formats.input.width;
    figures.inputHeight = formats.input.height;
    figures.streamWidth = formats.stream.width;
    figures.streamHeight = formats.stream.height;
    figures.networkKind = g_NetworkKind.load();
    figures.quality1 = g_EncoderFigures.quality1.load();
    figures.quality2 = g_EncoderFigures.quality2.load();
    figures.queueLength = g_EncoderFigures.queueLength.load();
    figures.dropCounter = g_EncoderFigures.dropCounter.load();
    return figures;
  }
  void PanelLine1(const char* text) override { LcdPrintLine1("%s", text); }
  void PanelLine2(const char* text) override { LcdPrintLine2("%s", text); }
};

}  // namespace

MainLoopServices& SystemMainLoopServices() {
  // Never destroyed: the signal handler and other threads may still reach it during exit.
  static RunningProgramServices& services = *new RunningProgramServices;
  return services;
}

int MainLoop::Run(int passLimit) {
  if (passLimit < 0 || ExitRequested.load()) return 0;
  int passes = 0;
  for (;;) {
    RunPass();
    ++passes;
    ReportCaughtSignal();
    if ((passLimit > 0 && passes >= passLimit) || ExitRequested.load()) return passes;
    MainLoopStep.store(1);
    services_.Sleep(kPassPeriodMs);
  }
}

void MainLoop::RunPass() {
  MainLoopStep.store(2);
  RunScheduledCalls();
  ActOnRestartCode();
  MainLoopStep.store(10);
  const double sendRate = services_.SendBitrateKbps();
  UpdateLeds(sendRate);
  MainLoopStep.store(14);
  const uint32_t now = services_.Now();
  MainLoopStep.store(17);
  RefreshPanel(now, sendRate);
  MainLoopStep.store(25);
}

void MainLoop::RunScheduledCalls() {
  MainLoopStep.store(31);
  if (Restarting.load() || Need_Restart_Fast.load() != 0 || services_.BandwidthTestRunning()) return;
  if (ScheduledNetworkMenu.load()) {
    MainLoopStep.store(32);
    LogPrint(LOG_INFO, LogTimer(), kTag, "Sheduled call SetUpNetworkMenu");
    ScheduledNetworkMenu.store(0);
  }
  if (ScheduledStreamStart.load()) {
    MainLoopStep.store(33);
    LogPrint(LOG_INFO, LogTimer(), kTag, "Sheduled call StartStream");
    services_.StartStream();
  }
  if (ScheduledStreamStop.load()) {
    MainLoopStep.store(34);
    LogPrint(LOG_INFO, LogTimer(), kTag, "Sheduled call StopStream");
    services_.StopStream();
  }
}

void MainLoop::ActOnRestartCode() {
  const int code = Need_Restart_Fast.load();
  if (code == kRestartCodeExit) {
    MainLoopStep.store(5);
    ApplicationExit("Need_Restart_Fast==888");
  } else if (code != 0 && !services_.BandwidthTestRunning()) {
    MainLoopStep.store(6);
    LogPrint(LOG_WARNING, LogTimer(), kTag, ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> Encoder_Need_Restart_Fast received!");
    MainLoopStep.store(7);
    services_.RestartVideoEncoder(2);
  }
}

void MainLoop::UpdateLeds(double sendRate) {
  const bool sending = EnableNetworkSend.load() != 0;
  const bool online = sending && Offline.load() == 0;
  MainLoopStep.store(11);
  services_.SetLed(kLedStreaming, sending && sendRate > 1.0);
  services_.SetLed(kLedNetwork, strcmp(services_.LocalIpAddress(), "127.0.0.1") != 0);
  MainLoopStep.store(12);
  const int workingRate = services_.WorkingRateKbps();
  services_.SetLed(kLedZeroRate, online && sendRate == 0.0);
  services_.SetLed(kLedBelowHalf, online && workingRate / 2 > sendRate);
  services_.SetLed(kLedBelowQuarter, online && workingRate / 4 > sendRate);
  services_.TickLeds(kPassPeriodMs);
  MainLoopStep.store(13);
}

void MainLoop::RefreshPanel(uint32_t now, double sendRate) {
  if (!refreshedOnce_) {  // the first pass refreshes at once
    lastRefresh_ = now - 1000;
    refreshedOnce_ = true;
  }
  if (Restarting.load() || services_.BandwidthTestRunning() || !PanelStatusEnabled.load() ||
      now - lastRefresh_ <= kPanelRefreshMs) {
    return;
  }
  lastRefresh_ = now;
  if (Offline.load() == 1) {
    WriteOfflinePanel();
  } else {
    WriteOnlinePanel(sendRate);
  }
}

void MainLoop::WriteOfflinePanel() {
  MainLoopStep.store(21);
  char line[64];
  if (strlen(PanelAddressText) <= kLongestAddressWithPrefix) {
    snprintf(line, sizeof(line), "IP %s", PanelAddressText);
  } else {
    snprintf(line, sizeof(line), "%s", PanelAddressText);
  }
  services_.PanelLine1(line);
  const StreamFigures figures = services_.ReadStreamFigures();
  snprintf(line, sizeof(line), "%ux%u STOP", figures.inputWidth, figures.inputHeight);
  services_.PanelLine2(line);
}

char MainLoop::NextSpinner() {
  MainLoopStep.store(22);
  const uint32_t frames = services_.VideoFrameCount();
  char spinner = '$';  // no new frame since the last refresh
  if (frames != lastFrameCount_) {
    static const char kSpinner[] = "|/-+";
    spinner = kSpinner[spinnerCounter_++ % 4];
  }
  lastFrameCount_ = frames;
  return spinner;
}

void MainLoop::WriteOnlinePanel(double sendRate) {
  const char spinner = NextSpinner();
  const StreamFigures figures = services_.ReadStreamFigures();
  char line[64];
  MainLoopStep.store(23);
  snprintf(line, sizeof(line), "%s %1.1fM QC=%d,%d", NetworkKindWord(figures.networkKind), sendRate / 1024,
           figures.quality1, figures.quality2);
  services_.PanelLine1(line);
  MainLoopStep.store(24);
  snprintf(line, sizeof(line), "%dx%d%cV=%d,%d", int(figures.streamWidth), int(figures.streamHeight), spinner,
           figures.queueLength, figures.dropCounter);
  services_.PanelLine2(line);
}
