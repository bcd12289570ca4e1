// The two threads of the encoder side, "VideoEncoder" and "Observer", which run from
// Encoder_Init to Encoder_Exit, and the requests other threads make of them.
//
// "VideoEncoder" takes the queue head whenever at least the audio delay's number of sets is
// queued, stamps it with the stream time, codes and sends it through the video encoder with its
// extra data, releases it and writes the statistics report every 300 frames; it carries out the
// stop and exit requests. "Observer" logs the progress markers every second, refreshes the
// metadata packet and reads console commands from standard input.
#pragma once

#include <atomic>

#include "capture/CaptureFrameSet.h"
#include "framework/system/SystemTypes.h"

struct EncoderThreadState {
  HANDLE encoderThread = nullptr;      // "VideoEncoder"; only the chain's thread touches the handle
  HANDLE observerThread = nullptr;     // "Observer"
  HANDLE observerEvent = nullptr;      // auto-reset: wakes the observer
  std::atomic<int> encoderAlive{0};
  std::atomic<int> observerAlive{0};
  std::atomic<int> exitRequest{0};     // ends "VideoEncoder"
  std::atomic<int> observerExit{0};    // ends "Observer"
  std::atomic<int> stopRequest{0};     // "VideoEncoder" turns capture off and empties the queue
  std::atomic<int> firstFrame{0};      // the next head set fixes the stream's first-frame time
  std::atomic<int> encoderOpen{0};     // the encoder side is open (Encoder_Open done)
  std::atomic<int> stepRequest{0};     // -1, 0, +1: a resolution step for the next picture
};

EncoderThreadState& EncoderThreads();

// Thread bodies; each returns 0 when it ends.
DWORD Encoder_Thread(LPVOID parameter);
DWORD Observer_Thread(LPVOID parameter);
// Before the observer starts: a closed standard input is reopened on /dev/null.
void PrepareObserverInput();

// Sends the set's timecodes and ancillary packets as type-36 extra data with the frame's stamp
// and records frame 0's timecode for the status; nothing while offline.
void CaptureExtractAncillary(CapFrameSet* set, uint32_t stamp);

// One resolution step through Encoder_SwitchFormat, by the step rules.
void Encoder_StepUpResolution();
void Encoder_StepDownResolution();
