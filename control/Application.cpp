#include "control/Application.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "appliance/ApplianceControl.h"
#include "capture/CapturePipeline.h"
#include "codec/coding/CodecLibrary.h"
#include "control/AppState.h"
#include "control/CommandLineOverrides.h"
#include "control/MainLoop.h"
#include "control/ProcessControl.h"
#include "control/RestartProtocol.h"
#include "control/StreamControl.h"
#include "control/TransportLog.h"
#include "framework/ArgList.h"
#include "framework/Logger.h"
#include "framework/Modules.h"
#include "framework/system/SystemApi.h"
#include "framework/xml/XmlProfile.h"
#include "kernels/KernelPointers.h"
#include "transport/NetworkLayer.h"

namespace {

constexpr const char* kTag = "MAIN";
constexpr const char* kBuildName = "DaderIrezevu64r";
constexpr const char* kBuildDate = "Oct 20 2021";
constexpr const char* kBuildTime = "23:10:27";
constexpr const char* kSettingsFolder = "/var/lib/velmor/";
constexpr const char* kSettingsFile = "settings.xml";
constexpr const char* kSettingsSection = "KV_HD_ENCODER";
// The unit's stream identifier byte in every transport packet header.
constexpr uint8_t kStreamId = 0;

void PrintBanner() {
  printf("\n\n--------- %s built %s %s, version %s\n", kBuildName, kBuildDate, kBuildTime, GetVersionString());
  fflush(stdout);
}

void MainAtExit() {
  LogThreadList();
  LogHandleList();
}

void OpenLogFileFromOption(const CArgList& arguments) {
  if (!arguments.Has("logfile")) return;
  char path[320];
  arguments.GetString("logfile", "logfile.txt", path);
  LogOpenFile(path, 0);
}

void OpenLogFileFromProfile() {
  char path[256];
  g_ProfSect.GetString("LogFile", path, "", sizeof(path));
  if (path[0]) LogOpenFile(path, 0);
}

// The layout flag is set when the program was started as "./encoder".
void OpenProfile(const CArgList& arguments, const char* programPath) {
  const bool layout = strcmp(programPath, "./encoder") == 0;
  if (!arguments.Has("xml")) {
    ProfileOpen(kSettingsFolder, kSettingsFile, kSettingsSection, layout);
    return;
  }
  char named[320];
  arguments.GetString("xml", kSettingsFile, named);
  char expanded[320] = "";
  ExpandEnvironmentStringsA(named, expanded, sizeof(expanded));
  ProfileOpen(nullptr, expanded, kSettingsSection, layout);
}

void InitLeds() {
  static const LedEntry kLeds[] = {{0, -1, 1, 1, 3}};
  LedInit(kLeds, 1);
  LedSetState(0, 1);
}

// Online when "EnableAutoStart" is set, else capturing and previewing offline.
void BuildFirstChain() {
  EnableNetworkSend.store(2);
  const int startMode = g_ProfSect.GetInt("EnableAutoStart", 1) != 0 ? 1 : 0;
  EnableNetworkSend.store(startMode);
  Offline.store(1 - startMode);
  IntRestartVideoEncoder(startMode);
}

void StartUp(CArgList& arguments, const char* programPath) {
  InitializeCriticalSection(&MainLock);
  OpenLogFileFromOption(arguments);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Initializing Application...");
  OpenProfile(arguments, programPath);
  if (!arguments.Has("logfile")) OpenLogFileFromProfile();
  if (arguments.Has("avcheck")) g_AudioVideoCheck.store(int(arguments.GetInt("avcheck", -1)));
  ModulesInit(&g_ProfSect, &arguments);
  OpenEncoderLog();
  SelectCodecLibrary();
  DetectCpuAndSelectKernels();
  InitLeds();
  LogPrint(LOG_INFO, LogTimer(), kTag, "System    PID %i", int(GetCurrentThreadId()));
}

void StartChain() {
  SetStreamId(kStreamId);
  EnableReboot = g_ProfSect.GetInt("EnableReboot", 1);
  g_NetworkKind.store(0);
  g_ProfSect.SetInt("Network", 0);
  ConnectNetworkLayer();
  NET_LayerInit();
  CaptureSystemInit(&g_ProfSect);
  Encoder_Init();
  LcdMenuSetup();
  EncInitLCD();
  ModulesStart();
  LogPrint(LOG_INFO, LogTimer(), kTag, "Starting Encoder");
  BuildFirstChain();
}

void ShutDown() {
  ModulesStop();
  LogPrint(LOG_INFO, LogTimer(), kTag, "Encoder close and finalization");
  StopEncoder();
  NET_LayerClose();
  CaptureShutdown();
  CloseTimingFile();
  LedSetState(0, 0);
  EncCloseLCD(0, 1);
  Encoder_Exit();
  ModulesClose();
  ProfileClose();
}

}  // namespace

int EncoderMain(int argc, char** argv) {
  BuildVersionString(CodecLibVersion());
  if (argc == 2 && strcmp(argv[1], "-v") == 0) {
    printf("%s.%s\n", kBuildName, GetVersionString());
    return 0;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  PrintBanner();
  SystemEmergencyInit(&EnableReboot);
  SystemEmergencyCallRegister(MainAtExit);
  InstallSignalHandlers();

  CArgList arguments;
  arguments.Init(argc, argv);
  StartUp(arguments, argv[0]);
  const int passLimit = ApplyCommandLine(arguments);
  StartChain();

  MainLoop(SystemMainLoopServices()).Run(passLimit);
  ReportCaughtSignal();
  ShutDown();
  return 0;
}
