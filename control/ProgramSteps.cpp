/*
 * Carries out the program's start and stop steps by calling the subsystems that own them. The
 * caller decides the order of the steps; the order inside a step matters where one call prepares
 * the next, as in NetLayerInit and InitFrontPanel. The object keeps no state, so what the steps
 * share lives in globals such as g_ProfSect and MainLock.
 */
#include "control/ProgramSteps.h"

#include <cstdio>

#include "appliance/ApplianceControl.h"
#include "capture/CapturePipeline.h"
#include "codec/coding/CodecLibrary.h"
#include "control/AbnConnection.h"
#include "control/AppState.h"
#include "control/BuildIdentity.h"
#include "control/CommandLineOverrides.h"
#include "control/MainLoop.h"
#include "control/ProcessControl.h"
#include "control/ProgramPanelServices.h"
#include "control/RestartProtocol.h"
#include "control/StreamControl.h"
#include "control/TransportLog.h"
#include "framework/Logger.h"
#include "framework/Modules.h"
#include "framework/system/SystemApi.h"
#include "framework/xml/XmlProfile.h"
#include "kernels/KernelPointers.h"
#include "transport/NetworkLayer.h"

namespace {

constexpr const char* kSettingsSection = "KV_HD_ENCODER";

// Registered by InstallExitHooks; lists the threads and handles that still exist when the program
// exits.
void MainAtExit() {
  LogThreadList();
  LogHandleList();
}

class RunningProgramSteps final : public ProgramSteps {
 public:
  void PrintBanner() override {
    printf("\n\n--------- %s built %s %s, version %s\n", kBuildName, kBuildDate, kBuildTime, GetVersionString());
    // Without the flush, the banner could sit in the buffer when stdout is a pipe or file.
    fflush(stdout);
  }
  void InstallExitHooks() override {
    SystemEmergencyInit(&EnableReboot);
    SystemEmergencyCallRegister(MainAtExit);
  }
  void InstallSignalHandlers() override { ::InstallSignalHandlers(); }
  // Must run before anything enters MainLock, which the encoder rebuild and the pause and resume
  // calls do.
  void InitMainLock() override { InitializeCriticalSection(&MainLock); }
  void OpenLogFile(const char* path) override { LogOpenFile(path, 0); }
  bool OpenProfile(const char* folder, const char* file, bool layout) override {
    return ProfileOpen(folder, file, kSettingsSection, layout);
  }
  void ModulesInit(CArgList& arguments) override { ::ModulesInit(&g_ProfSect, &arguments); }
  void OpenEncoderLog() override { ::OpenEncoderLog(); }
  void SelectCodecLibrary() override { ::SelectCodecLibrary(); }
  void DetectCpuAndSelectKernels() override { ::DetectCpuAndSelectKernels(); }
  void InitLeds() override {
    // The count given to LedInit must match this table. Being static, the table outlives the call.
    static const LedDesc kLeds[] = {{0, -1, 1, 1, 3}};
    LedInit(kLeds, 1);
    LedSetState(0, 1);
  }
  int ApplyCommandLine(const CArgList& arguments) override { return ::ApplyCommandLine(arguments); }
  void SetStreamId(uint8_t id) override { ::SetStreamId(id); }
  void NetLayerInit() override {
    // Both connections are made before the layer itself is initialised.
    ConnectNetworkLayer();
    ConnectBandwidthNegotiation();
    NET_LayerInit();
  }
  void CaptureSystemInit() override { ::CaptureSystemInit(&g_ProfSect); }
  void EncoderInit() override { Encoder_Init(); }
  void InitFrontPanel() override {
    // The services go in first, so that the menu and display set-up can already use them.
    SetPanelServices(&ProgramPanelServices());
    LcdMenuSetup();
    EncInitLCD();
  }
  void ModulesStart() override { ::ModulesStart(); }
  // The result is dropped: it is 0 when the rebuild is refused, already running or without a
  // network. For example, mode 1 with EnableNetworkSend at 0 is refused and leaves the chain as it
  // was.
  void RestartVideoEncoder(int startMode) override { IntRestartVideoEncoder(startMode); }
  void RunMainLoop(int passLimit) override {
    MainLoop(SystemMainLoopServices()).Run(passLimit);
    ReportCaughtSignal();
  }

  void ModulesStop() override { ::ModulesStop(); }
  void StopEncoder() override { ::StopEncoder(); }
  void NetLayerClose() override { NET_LayerClose(); }
  void CaptureShutdown() override { ::CaptureShutdown(); }
  void CloseTimingFile() override { ::CloseTimingFile(); }
  void SwitchLedOff() override { LedSetState(0, 0); }
  void CloseFrontPanel() override { EncCloseLCD(0, 1); }
  void EncoderExit() override { Encoder_Exit(); }
  void ModulesClose() override { ::ModulesClose(); }
  void ProfileClose() override { ::ProfileClose(); }
};

}  // namespace

ProgramSteps& SystemProgramSteps() {
  // Never destroyed: the at-exit hooks run after main has returned.
  static ProgramSteps& steps = *new RunningProgramSteps;
  return steps;
}
