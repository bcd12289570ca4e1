#include "control/Application.h"

#include <cstdio>
#include <cstring>

#include "capture/CapturePipeline.h"
#include "codec/coding/CodecLibrary.h"
#include "control/AppState.h"
#include "control/BuildIdentity.h"
#include "control/ProgramSteps.h"
#include "framework/ArgList.h"
#include "framework/Logger.h"
#include "framework/system/SystemApi.h"
#include "framework/xml/Profile.h"
#include "transport/NetworkLayer.h"

namespace {

constexpr const char* kTag = "MAIN";
constexpr const char* kSettingsFolder = "/var/lib/velmor/";
constexpr const char* kSettingsFile = "settings.xml";
// The unit's stream identifier byte in every transport packet header.
constexpr uint8_t kStreamId = 0;

void OpenLogFileFromOption(ProgramSteps& steps, const CArgList& arguments) {
  if (!arguments.Has("logfile")) return;
  char path[320];
  arguments.GetString("logfile", "logfile.txt", path);
  steps.OpenLogFile(path);
}

void OpenLogFileFromProfile(ProgramSteps& steps) {
  char path[256];
  g_ProfSect.GetString("LogFile", path, "", sizeof(path));
  if (path[0]) steps.OpenLogFile(path);
}

// The layout flag is set when the program was started as "./encoder".
void OpenProfile(ProgramSteps& steps, const CArgList& arguments, const char* programPath) {
  const bool layout = strcmp(programPath, "./encoder") == 0;
  if (!arguments.Has("xml")) {
    steps.OpenProfile(kSettingsFolder, kSettingsFile, layout);
    return;
  }
  char named[320];
  arguments.GetString("xml", kSettingsFile, named);
  char expanded[320] = "";
  ExpandEnvironmentStringsA(named, expanded, sizeof(expanded));
  steps.OpenProfile(nullptr, expanded, layout);
}

void StartUp(ProgramSteps& steps, CArgList& arguments, const char* programPath) {
  steps.InitMainLock();
  OpenLogFileFromOption(steps, arguments);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Initializing Application...");
  OpenProfile(steps, arguments, programPath);
  if (!arguments.Has("logfile")) OpenLogFileFromProfile(steps);
  if (arguments.Has("avcheck")) g_AudioVideoCheck.store(int(arguments.GetInt("avcheck", -1)));
  steps.ModulesInit(arguments);
  steps.OpenEncoderLog();
  steps.SelectCodecLibrary();
  steps.DetectCpuAndSelectKernels();
  steps.InitLeds();
  LogPrint(LOG_INFO, LogTimer(), kTag, "System    PID %i", int(GetCurrentThreadId()));
}

// Online when "EnableAutoStart" is set, else capturing and previewing offline.
void BuildFirstChain(ProgramSteps& steps) {
  EnableNetworkSend.store(2);
  const int startMode = g_ProfSect.GetInt("EnableAutoStart", 1) != 0 ? 1 : 0;
  EnableNetworkSend.store(startMode);
  Offline.store(1 - startMode);
  steps.RestartVideoEncoder(startMode);
}

void StartChain(ProgramSteps& steps) {
  steps.SetStreamId(kStreamId);
  EnableReboot = g_ProfSect.GetInt("EnableReboot", 1);
  g_NetworkKind.store(0);
  g_ProfSect.SetInt("Network", 0);
  steps.NetLayerInit();
  steps.CaptureSystemInit();
  steps.EncoderInit();
  steps.InitFrontPanel();
  steps.ModulesStart();
  LogPrint(LOG_INFO, LogTimer(), kTag, "Starting Encoder");
  BuildFirstChain(steps);
}

void ShutDown(ProgramSteps& steps) {
  steps.ModulesStop();
  LogPrint(LOG_INFO, LogTimer(), kTag, "Encoder close and finalization");
  steps.StopEncoder();
  steps.NetLayerClose();
  steps.CaptureShutdown();
  steps.CloseTimingFile();
  steps.SwitchLedOff();
  steps.CloseFrontPanel();
  steps.EncoderExit();
  steps.ModulesClose();
  steps.ProfileClose();
}

}  // namespace

int RunEncoder(int argc, char** argv, ProgramSteps& steps) {
  BuildVersionString(CodecLibVersion());
  if (argc == 2 && strcmp(argv[1], "-v") == 0) {
    printf("%s.%s\n", kBuildName, GetVersionString());
    return 0;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  steps.PrintBanner();
  steps.InstallExitHooks();
  steps.InstallSignalHandlers();

  CArgList arguments;
  arguments.Init(argc, argv);
  StartUp(steps, arguments, argv[0]);
  const int passLimit = steps.ApplyCommandLine(arguments);
  StartChain(steps);

  steps.RunMainLoop(passLimit);
  ShutDown(steps);
  return 0;
}

int EncoderMain(int argc, char** argv) { return RunEncoder(argc, argv, SystemProgramSteps()); }
