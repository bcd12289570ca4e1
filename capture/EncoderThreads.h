// The two threads of the encoder side, "VideoEncoder" and "Observer", which run from
// Encoder_Init to Encoder_Exit, and the requests other threads make of them.
//
// The coding itself is built in its own step. Until then "VideoEncoder" takes the queue head
// whenever at least the audio delay's number of sets is queued and releases it uncoded; it
// carries out the stop and exit requests; "Observer" only waits for its exit.
#pragma once

#include <atomic>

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
};

EncoderThreadState& EncoderThreads();

// Thread bodies; each returns 0 when it ends.
DWORD Encoder_Thread(LPVOID parameter);
DWORD Observer_Thread(LPVOID parameter);
