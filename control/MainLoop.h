// The 100 ms main loop: scheduled stream calls, restart requests, status LEDs and the two
// front-panel status lines. Everything it needs from the rest of the program goes through
// MainLoopServices, so that tests drive the loop with a recording fake.
#pragma once

#include <cstdint>

#include "framework/system/SystemTypes.h"

// What the front-panel status lines show of the stream.
struct StreamFigures {
  uint32_t inputWidth = 0;   // the detected input format
  uint32_t inputHeight = 0;
  uint32_t streamWidth = 0;  // the stream format
  uint32_t streamHeight = 0;
  int networkKind = 0;       // 0 IP, 1 T1, 2 ASI
  int quality1 = 0;          // the encoder's two quality figures
  int quality2 = 0;
  int queueLength = 0;       // frame sets waiting in the capture queue
  int dropCounter = 0;
};

class MainLoopServices {
 public:
  virtual ~MainLoopServices() = default;
  virtual uint32_t Now() = 0;
  virtual void Sleep(DWORD ms) = 0;
  virtual bool BandwidthTestRunning() = 0;
  virtual double SendBitrateKbps() = 0;
  virtual int WorkingRateKbps() = 0;
  virtual const char* LocalIpAddress() = 0;
  virtual void SetLed(int flag, int value) = 0;
  virtual void TickLeds(uint32_t elapsedMs) = 0;
  virtual int RestartVideoEncoder(int net) = 0;
  virtual void StartStream() = 0;
  virtual void StopStream() = 0;
  virtual uint32_t VideoFrameCount() = 0;
  virtual StreamFigures ReadStreamFigures() = 0;
  virtual void PanelLine1(const char* text) = 0;
  virtual void PanelLine2(const char* text) = 0;
};

// The services of the running program.
MainLoopServices& SystemMainLoopServices();

class MainLoop {
 public:
  explicit MainLoop(MainLoopServices& services) : services_(services) {}

  // Runs passes, 100 ms apart, until the exit flag is set or a positive limit is reached; a
  // negative limit runs none. Returns the number of passes run.
  int Run(int passLimit);
  // One pass, without the sleep that follows it.
  void RunPass();

 private:
  void RunScheduledCalls();
  void ActOnRestartCode();
  void UpdateLeds(double sendRate);
  void RefreshPanel(uint32_t now, double sendRate);
  void WriteOfflinePanel();
  void WriteOnlinePanel(double sendRate);
  char NextSpinner();

  MainLoopServices& services_;
  bool refreshedOnce_ = false;
  uint32_t lastRefresh_ = 0;
  uint8_t spinnerCounter_ = 0;
  uint32_t lastFrameCount_ = 0;
};
