// What the network layer reads of the program around it. Application control and the capture
// pipeline sit above the transport, so they install their answers here at start-up instead of the
// transport calling them. Tests install fakes, and a clock of their own for synthetic time.
#pragma once

#include <cstdint>

#include "frames/AudioFormat.h"
#include "frames/VideoFormat.h"

// What the metadata packet tells the decoder of the capture.
struct NetCaptureFacts {
  VideoFrameFormat stream;  // the format the stream describes
  VideoFrameFormat input;   // the format detected at the capture input
  int videoSource = 0;
  int colourSpaceMode = 0xFFFF;  // the capture stage's native colour-space mode; 0xFFFF none
  AudioFormat audio;
  uint32_t lastRestartTime = 0;  // 32-bit millisecond clock when the current chain rebuild began
};

class NetApplication {
 public:
  virtual ~NetApplication() = default;
  // The application's EnableNetworkSend is not 0.
  virtual bool SendingEnabled() = 0;
  // The capture pipeline's capture-enabled flag.
  virtual bool CaptureEnabled() = 0;
  // The running target bitrate, kbit/s (1 kbit = 1024 bits).
  virtual int TargetBitrateKbps() = 0;
  // The buffer length ("BufferSuze"), seconds.
  virtual double BufferSeconds() = 0;
  // Asks for a rebuild of the chain (RaiseRestartEvent).
  virtual void RaiseRestart(const char* reason, int code) = 0;
  // The capture's formats and state as the last format selection left them (all zero, colour
  // mode none, without a capture).
  virtual NetCaptureFacts CaptureFacts() { return {}; }
};

class NetClock {
 public:
  virtual ~NetClock() = default;
  // 32-bit monotonic milliseconds (timeGetTime).
  virtual uint32_t NowMs() = 0;
  // Wall-clock seconds (GetExactTimeSeconds), which the pacing bucket drains by.
  virtual double WallSeconds() = 0;
};

// Installs the answers; null restores the detached ones: sending and capture off, target 0 kbit/s,
// a 3-second buffer, restart requests only logged. Install before the layer opens.
void NET_SetApplication(NetApplication* application);
NetApplication& NetApp();

// Installs a clock; null restores the system clocks. Install before the layer opens.
void NET_SetClock(NetClock* clock);
NetClock& NetTime();
