#include "control/Application.h"

#include <cstdio>
#include <cstring>

#include "capture/CapturePipeline.h"
#include "codec/coding/CodecLibrary.h"
#include "control/AppState.h"
#include "control/BuildIdentity.h"
#include "control/CommandLineOptions.h"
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
// The exit status of a command line the program does not take.
constexpr int kUsageStatus = 2;
// The exit status of a settings path that names no settings file.
constexpr int kRefusedSettingsStatus = 1;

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
// False when the settings path names no settings file: the program does not start on it.
bool OpenProfile(ProgramSteps& steps, const CArgList& arguments, const char* programPath) {
  const bool layout = strcmp(programPath, "./encoder") == 0;
  if (!arguments.Has("xml")) return steps.OpenProfile(kSettingsFolder, kSettingsFile, layout);
  char named[320];
  arguments.GetString("xml", kSettingsFile, named);
  char expanded[320] = "";
  ExpandEnvironmentStringsA(named, expanded, sizeof(expanded));
  return steps.OpenProfile(nullptr, expanded, layout);
}

// False when the program cannot start.
bool StartUp(ProgramSteps& steps, CArgList& arguments, const char* programPath) {
  steps.InitMainLock();
  OpenLogFileFromOption(steps, arguments);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Initializing Application...");
  if (!OpenProfile(steps, arguments, programPath)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "The settings path names no settings file: not started");
    return false;
  }
  if (!arguments.Has("logfile")) OpenLogFileFromProfile(steps);
  if (arguments.Has("avcheck")) g_AudioVideoCheck.store(int(arguments.GetInt("avcheck", -1)));
  steps.ModulesInit(arguments);
  steps.OpenEncoderLog();
  steps.SelectCodecLibrary();
  steps.DetectCpuAndSelectKernels();
  steps.InitLeds();
  LogPrint(LOG_INFO, LogTimer(), kTag, "System    PID %i", int(GetCurrentThreadId()));
  return true;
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
  // Before anything is opened or stored: a mistyped word must not start the service.
  const CommandLineCheck check = CheckCommandLine(argc, argv);
  if (check.verdict == CommandLineVerdict::kHelp) {
    fputs(CommandLineUsage().c_str(), stdout);
    return 0;
  }
  if (check.verdict == CommandLineVerdict::kWrong) {
    fprintf(stderr, "encoder: %s\n%s", check.problem.c_str(), CommandLineUsage().c_str());
    return kUsageStatus;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  steps.PrintBanner();
  steps.InstallExitHooks();
  steps.InstallSignalHandlers();

  CArgList arguments;
  arguments.Init(argc, argv);
  if (!StartUp(steps, arguments, argv[0])) return kRefusedSettingsStatus;
  const int passLimit = steps.ApplyCommandLine(arguments);
  StartChain(steps);

  steps.RunMainLoop(passLimit);
  ShutDown(steps);
  return 0;
}

int EncoderMain(int argc, char** argv) { return RunEncoder(argc, argv, SystemProgramSteps()); }
