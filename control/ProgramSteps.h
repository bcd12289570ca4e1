// The steps that start and end the encoder program, behind one interface, so that tests run the
// start-up and shut-down order with a recording fake. The order itself lives in RunEncoder
// (Application.h); each step here is one call of the subsystem that owns it.
#pragma once

#include <cstdint>

class CArgList;

class ProgramSteps {
 public:
  virtual ~ProgramSteps() = default;

  // Start-up.
  virtual void PrintBanner() = 0;
  // SystemEmergencyInit with the reboot permission, then the at-exit listing of threads and
  // handles, before any other exit handler of the program.
  virtual void InstallExitHooks() = 0;
  virtual void InstallSignalHandlers() = 0;
  virtual void InitMainLock() = 0;
  virtual void OpenLogFile(const char* path) = 0;
  // ProfileOpen of the settings section; folder null when the file names its own path. False
  // when the file (or its backup) is no settings file: nothing was written, and the program ends.
  virtual bool OpenProfile(const char* folder, const char* file, bool layout) = 0;
  virtual void ModulesInit(CArgList& arguments) = 0;
  virtual void OpenEncoderLog() = 0;
  virtual void SelectCodecLibrary() = 0;
  virtual void DetectCpuAndSelectKernels() = 0;
  // LedInit with the program's LED table, then the first LED on.
  virtual void InitLeds() = 0;
  // The pass limit of the main loop.
  virtual int ApplyCommandLine(const CArgList& arguments) = 0;
  virtual void SetStreamId(uint8_t id) = 0;
  virtual void NetLayerInit() = 0;
  virtual void CaptureSystemInit() = 0;
  virtual void EncoderInit() = 0;
  // The panel services of the program, LcdMenuSetup, then EncInitLCD.
  virtual void InitFrontPanel() = 0;
  virtual void ModulesStart() = 0;
  virtual void RestartVideoEncoder(int startMode) = 0;
  // The main loop, then the console report of a caught signal.
  virtual void RunMainLoop(int passLimit) = 0;

  // Shut-down.
  virtual void ModulesStop() = 0;
  virtual void StopEncoder() = 0;
  virtual void NetLayerClose() = 0;
  virtual void CaptureShutdown() = 0;
  virtual void CloseTimingFile() = 0;
  // LedSetState with flag 0 and value 0.
  virtual void SwitchLedOff() = 0;
  // EncCloseLCD with 0 and 1.
  virtual void CloseFrontPanel() = 0;
  virtual void EncoderExit() = 0;
  virtual void ModulesClose() = 0;
  virtual void ProfileClose() = 0;
};

// The steps of the running program.
ProgramSteps& SystemProgramSteps();
